#include "report/record_writer.h"

#include "convert/text_rules.h"

#include <algorithm>
#include <array>

namespace plcmodbus::report {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Byte tables: a lookup per byte keeps the common case, nothing to escape, cheap.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet BytesOf(std::string_view bytes) {
    ByteSet set{};
    for (const char c : bytes) set[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr ByteSet kTsvSpecial = BytesOf(std::string_view("\\\t\n\r\0", 5));
constexpr ByteSet kCsvSpecial = BytesOf(",\"\r\n");

// Bytes that JSON escapes (controls, quote, backslash) or that start a multi-byte
// sequence, which is checked before it is copied.
constexpr ByteSet JsonSpecialBytes() {
    ByteSet set{};
    for (std::size_t b = 0; b < set.size(); ++b)
        set[b] = b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || b == 0x7F;
    return set;
}
constexpr ByteSet kJsonSpecial = JsonSpecialBytes();

std::string_view TsvEscape(char c) {
    switch (c) {
        case '\\': return "\\\\";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\0': return "\\0";
        default: return {};
    }
}

}  // namespace

void AppendTsvField(std::string& out, std::string_view field) {
    // Backslash escapes keep every row on one line and in its columns. Plain runs are
    // copied whole: most fields have nothing to escape.
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (!kTsvSpecial[static_cast<unsigned char>(field[i])]) continue;
        out.append(field.substr(plainFrom, i - plainFrom));
        out.append(TsvEscape(field[i]));
        plainFrom = i + 1;
    }
    out.append(field.substr(plainFrom));
}

void AppendCsvField(std::string& out, std::string_view field) {
    const auto special = [](char c) { return kCsvSpecial[static_cast<unsigned char>(c)]; };
    if (std::none_of(field.begin(), field.end(), special)) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t plainFrom = 0, i = 0;
    const auto flushPlain = [&] { out.append(text.substr(plainFrom, i - plainFrom)); };
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!kJsonSpecial[byte]) {
            ++i;
            continue;
        }
        const std::size_t length = byte < 0x80 ? 1 : text::Utf8SequenceLength(text.substr(i));
        const std::string_view character = text.substr(i, length);
        // What YAML and TOML readers refuse raw is escaped as well: the same string is valid
        // in all three.
        const bool refused = text::IsC1Control(character) || text::IsNonCharacter(character);
        if (length > 1 && !refused) {  // a valid multi-byte character goes out as it is
            i += length;
            continue;
        }
        flushPlain();
        if (refused) {
            // U+0080 to U+009F, or U+FFFE and U+FFFF: the last byte holds the low digits.
            const auto last = static_cast<unsigned char>(character.back());
            out += text::IsC1Control(character) ? "\\u00" : "\\ufff";
            if (text::IsC1Control(character)) out += kHexDigits[last >> 4];
            out += kHexDigits[last & 0xF];
            i += length;
            plainFrom = i;
            continue;
        }
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else {
            out += "\\u00";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        }
        plainFrom = ++i;
    }
    flushPlain();
    out += '"';
}

NameAndComment SplitNameAndComment(std::string_view data) {
    const auto tab = data.find('\t');
    if (tab == std::string_view::npos) return {data, std::nullopt};
    return {data.substr(0, tab), data.substr(tab + 1)};
}

std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

RecordWriter::RecordWriter(TextSink out, OutputFormat format, std::span<const Column> columns,
                           bool nameColumn)
    : out_(out), format_(format), columns_(columns), nameColumn_(nameColumn) {
    if (format_ == OutputFormat::Json) {
        out_.write("[");
    } else if (format_ == OutputFormat::Csv) {
        buffer_.clear();
        for (const Column& column : columns_) {
            if (column.jsonOnly) continue;
            if (!buffer_.empty()) buffer_ += ',';
            buffer_ += column.name;
        }
        buffer_ += nameColumn_ ? ",name,comment\r\n" : "\r\n";
        out_.write(buffer_);
    }
}

void RecordWriter::write(std::span<const std::string_view> fields,
                         std::optional<std::string_view> name, std::span<const Column> columns) {
    if (columns.empty()) columns = columns_;
    buffer_.clear();
    if (format_ == OutputFormat::Json) {
        buffer_ += firstRecord_ ? "\n{" : ",\n{";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) buffer_ += ',';
            buffer_ += '"';
            buffer_ += columns[i].name;
            buffer_ += "\":";
            const std::string_view field = fields[i];
            if (columns[i].json != JsonField::Text && field.empty()) {
                buffer_ += "null";
            } else if (columns[i].json == JsonField::NumberOrNull) {
                buffer_ += field;
            } else {
                AppendJsonString(buffer_, field);
            }
        }
        if (name) {
            const NameAndComment split = SplitNameAndComment(*name);
            buffer_ += ",\"name\":";
            AppendJsonString(buffer_, split.name);
            if (split.comment) {
                buffer_ += ",\"comment\":";
                AppendJsonString(buffer_, *split.comment);
            }
        }
        buffer_ += '}';
    } else {
        const bool csv = format_ == OutputFormat::Csv;
        const char separator = csv ? ',' : '\t';
        const auto append = csv ? AppendCsvField : AppendTsvField;
        bool first = true;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].jsonOnly) continue;
            if (!first) buffer_ += separator;
            first = false;
            append(buffer_, fields[i]);
        }
        // CSV keeps a fixed set of columns; TSV gives the line's own data back as it stands.
        if (csv) {
            if (nameColumn_) {
                const NameAndComment split = SplitNameAndComment(name.value_or(""));
                buffer_ += separator;
                append(buffer_, split.name);
                buffer_ += separator;
                append(buffer_, split.comment.value_or(""));
            }
            buffer_ += "\r\n";
        } else {
            if (name) {
                buffer_ += separator;
                buffer_ += *name;
            }
            buffer_ += '\n';
        }
    }
    out_.write(buffer_);
    firstRecord_ = false;
}

void RecordWriter::finish() {
    if (format_ == OutputFormat::Json) out_.write(firstRecord_ ? "]\n" : "\n]\n");
    out_.flush();
}

}  // namespace plcmodbus::report
