#include "report/text_io.h"

#include <algorithm>
#include <istream>
#include <ostream>

namespace plcmodbus::report {

TextSource::TextSource(std::istream& in)
    : stream_(&in),
      read_([](TextSource& source, char* to, std::size_t size) -> std::size_t {
          std::istream& stream = *source.stream_;
          if (!stream) return 0;
          stream.read(to, static_cast<std::streamsize>(size));
          return static_cast<std::size_t>(stream.gcount());
      }),
      failed_([](const TextSource& source) { return source.stream_->bad(); }) {}

std::size_t TextSource::ReadText(TextSource& source, char* to, std::size_t size) {
    const std::size_t count = std::min(size, source.text_.size());
    std::copy_n(source.text_.data(), count, to);
    source.text_.remove_prefix(count);
    return count;
}

TextSink::TextSink(std::ostream& out)
    : stream_(&out),
      write_([](const TextSink& sink, std::string_view piece) {
          sink.stream_->write(piece.data(), static_cast<std::streamsize>(piece.size()));
      }),
      flush_([](const TextSink& sink) { sink.stream_->flush(); }) {}

void TextSink::AppendText(const TextSink& sink, std::string_view piece) {
    sink.text_->append(piece);
}

}  // namespace plcmodbus::report
