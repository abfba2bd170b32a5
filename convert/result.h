// What a function that can fail gives back: its value, or why there is none, as a text
// that can be shown to the user as it stands. The one way the libraries say "it failed";
// records that become rows (a read's results, a write's items) carry their error as a
// column instead, because a failed row is still written.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace plcmodbus {

// Why something failed: converts to a Result of any type.
struct Failure {
    std::string why;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : why_(std::move(failure.why)) {}

    explicit operator bool() const { return value_.has_value(); }
    const T& operator*() const& { return *value_; }
    T& operator*() & { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }
    // Empty when there is a value.
    const std::string& error() const { return why_; }

private:
    std::optional<T> value_;
    std::string why_;
};

// A function that gives nothing but can fail.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failed_(true), why_(std::move(failure.why)) {}

    explicit operator bool() const { return !failed_; }
    const std::string& error() const { return why_; }

private:
    bool failed_ = false;
    std::string why_;
};

}  // namespace plcmodbus
