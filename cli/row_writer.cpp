#include "cli/row_writer.h"

#include <algorithm>
#include <array>

#include "convert/modbus_address.h"

namespace plcmodbus::cli {

namespace {

constexpr std::array<std::string_view, 5> kForwardColumns{"address", "function", "number", "pdu",
                                                          "reference"};

constexpr char kHexDigits[] = "0123456789abcdef";

// The fields of a row that are not text: the wire address and the reference.
struct EntityFields {
    std::string pdu;
    std::string reference;
};

EntityFields EntityFieldsOf(const Row& row) {
    const auto entity = EntityOf(row.result);
    if (!entity) return {};
    return {std::to_string(entity->wire), ModiconReference(*entity)};
}

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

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
        set[b] = b < 0x20 || b >= 0x80 || b == '"' || b == '\\';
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

void AppendJsonNullable(std::string& out, std::string_view text) {
    if (text.empty()) {
        out += "null";
    } else {
        AppendJsonString(out, text);
    }
}

}  // namespace

std::optional<OutputFormat> ParseOutputFormat(std::string_view name) {
    if (name == "tsv") return OutputFormat::Tsv;
    if (name == "csv") return OutputFormat::Csv;
    if (name == "json") return OutputFormat::Json;
    return std::nullopt;
}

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
        const std::size_t length = byte < 0x80 ? 1 : Utf8SequenceLength(text.substr(i));
        if (length > 1) {  // a valid multi-byte character goes out as it is
            i += length;
            continue;
        }
        flushPlain();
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

RowWriter::RowWriter(std::ostream& out, OutputFormat format, bool reverse)
    : out_(out), format_(format), reverse_(reverse) {
    writeHeader();
}

void RowWriter::writeHeader() {
    if (format_ == OutputFormat::Json) {
        out_ << "[";
    } else if (format_ == OutputFormat::Csv) {
        buffer_.clear();
        if (reverse_) buffer_ += "item,";
        for (const std::string_view column : kForwardColumns) {
            buffer_ += column;
            buffer_ += ',';
        }
        buffer_ += "name\r\n";
        out_ << buffer_;
    }
}

void RowWriter::write(const Row& row) {
    switch (format_) {
        case OutputFormat::Tsv: writeDelimited(row, '\t'); break;
        case OutputFormat::Csv: writeDelimited(row, ','); break;
        case OutputFormat::Json: writeJson(row); break;
    }
    firstRow_ = false;
}

void RowWriter::finish() {
    if (format_ == OutputFormat::Json) out_ << (firstRow_ ? "]\n" : "\n]\n");
    out_.flush();
}

void RowWriter::writeDelimited(const Row& row, char separator) {
    const EntityFields entity = EntityFieldsOf(row);
    const std::string_view fields[] = {row.address, row.result.functionCaption,
                                       row.result.resultText, entity.pdu, entity.reference};
    const auto append = format_ == OutputFormat::Csv ? AppendCsvField : AppendTsvField;

    buffer_.clear();
    if (reverse_) {
        append(buffer_, row.item.value_or(""));
        buffer_ += separator;
    }
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) buffer_ += separator;
        append(buffer_, fields[i]);
    }
    // CSV keeps a fixed set of columns; TSV gives the line's own data back as it stands.
    if (format_ == OutputFormat::Csv) {
        buffer_ += separator;
        append(buffer_, row.name.value_or(""));
        buffer_ += "\r\n";
    } else {
        if (row.name) {
            buffer_ += separator;
            buffer_ += *row.name;
        }
        buffer_ += '\n';
    }
    out_ << buffer_;
}

void RowWriter::writeJson(const Row& row) {
    const EntityFields entity = EntityFieldsOf(row);
    buffer_.assign(firstRow_ ? "\n{" : ",\n{");
    if (reverse_) {
        buffer_ += "\"item\":";
        AppendJsonString(buffer_, row.item.value_or(""));
        buffer_ += ',';
    }
    buffer_ += "\"address\":";
    AppendJsonNullable(buffer_, row.address);
    buffer_ += ",\"function\":";
    AppendJsonNullable(buffer_, row.result.functionCaption);
    // The number as the window writes it is already a JSON number: plain decimal digits.
    buffer_ += ",\"number\":";
    buffer_ += row.converted() ? std::string_view(row.result.resultText) : "null";
    buffer_ += ",\"pdu\":";
    buffer_ += entity.pdu.empty() ? std::string_view("null") : std::string_view(entity.pdu);
    buffer_ += ",\"reference\":";
    AppendJsonNullable(buffer_, entity.reference);
    buffer_ += ",\"kind\":";
    AppendJsonNullable(buffer_, KindName(row.result.kind));
    buffer_ += ",\"code\":";
    const AddressKind kind = row.result.kind;
    buffer_ += kind == AddressKind::NoKind ? "null" : std::to_string(FunctionCode(kind));
    if (row.name) {
        buffer_ += ",\"name\":";
        AppendJsonString(buffer_, *row.name);
    }
    buffer_ += '}';
    out_ << buffer_;
}

}  // namespace plcmodbus::cli
