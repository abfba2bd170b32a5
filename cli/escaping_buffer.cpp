#include "cli/escaping_buffer.h"

namespace plcmodbus::cli {

namespace {

constexpr std::size_t kMostPending = 16 * 1024;

}  // namespace

EscapingBuffer::~EscapingBuffer() {
    escaper_.finish(pending_);
    flushPending();
}

bool EscapingBuffer::flushPending() {
    const auto size = static_cast<std::streamsize>(pending_.size());
    const bool written = target_->sputn(pending_.data(), size) == size;
    pending_.clear();
    return written;
}

EscapingBuffer::int_type EscapingBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    return xsputn(&one, 1) == 1 ? c : traits_type::eof();
}

std::streamsize EscapingBuffer::xsputn(const char* s, std::streamsize n) {
    escaper_.feed(std::string_view(s, static_cast<std::size_t>(n)), pending_);
    if (pending_.size() >= kMostPending && !flushPending()) return 0;
    return n;
}

int EscapingBuffer::sync() { return flushPending() && target_->pubsync() == 0 ? 0 : -1; }

}  // namespace plcmodbus::cli
