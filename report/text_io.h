// Where the reports read their text from and write it to: a stream for the command line,
// a string for the page. The page must not link the streams at all (they bring the whole
// locale library, a third of its module), so each side reaches its stream only through a
// function that only the stream's constructor names.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace plcmodbus::report {

class TextSource {
public:
    // Implicit on purpose: every reader takes a stream or a text as it is handed one.
    TextSource(std::istream& in);
    TextSource(std::string_view text) : text_(text) {}

    // Up to `size` bytes into `to`; 0 at the end of the input.
    std::size_t read(char* to, std::size_t size) { return read_(*this, to, size); }
    // True when the input ended on a read error rather than at its end.
    bool failed() const { return failed_ && failed_(*this); }

private:
    static std::size_t ReadText(TextSource& source, char* to, std::size_t size);

    std::istream* stream_ = nullptr;
    std::string_view text_;
    std::size_t (*read_)(TextSource&, char*, std::size_t) = &ReadText;
    bool (*failed_)(const TextSource&) = nullptr;
};

class TextSink {
public:
    // Implicit on purpose, as above.
    TextSink(std::ostream& out);
    TextSink(std::string& text) : text_(&text) {}

    void write(std::string_view piece) const { write_(*this, piece); }
    // Hands what is written so far to the stream's reader (a pipe that watches).
    void flush() const {
        if (flush_) flush_(*this);
    }

private:
    static void AppendText(const TextSink& sink, std::string_view piece);

    std::ostream* stream_ = nullptr;
    std::string* text_ = nullptr;
    void (*write_)(const TextSink&, std::string_view) = &AppendText;
    void (*flush_)(const TextSink&) = nullptr;
};

}  // namespace plcmodbus::report
