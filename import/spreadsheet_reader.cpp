#include "import/spreadsheet_reader.h"

#include "convert/engineering.h"
#include "convert/text_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace plcmodbus::importing {

namespace {

using text::TrimBlanks;

struct Record {
    std::size_t line;
    std::vector<std::string> fields;
};

// Reads records one at a time: fields split at the delimiter outside quotes, "" a quote
// inside them, a line break inside quotes part of the field.
class RecordReader {
public:
    RecordReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

    // False at the end, and at a quote that the text never closes: then unclosedAt() is
    // the line the quoted field opens on, and nothing after it is read.
    bool next(Record& record) {
        if (pos_ >= text_.size() || unclosedAt_) return false;
        record.line = line_;
        record.fields.assign(1, {});
        bool quoted = false;
        std::size_t quoteLine = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            std::string& field = record.fields.back();
            if (quoted) {
                if (c == '"') {
                    if (pos_ < text_.size() && text_[pos_] == '"') {
                        field += '"';
                        ++pos_;
                    } else {
                        quoted = false;
                    }
                } else if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
                    continue;  // a CRLF inside quotes is one line break
                } else {
                    if (c == '\n') ++line_;
                    field += c;
                }
            } else if (c == '"' && TrimBlanks(field).empty()) {
                field.clear();
                quoted = true;
                quoteLine = line_;
            } else if (c == delimiter_) {
                record.fields.emplace_back();
            } else if (c == '\n') {
                ++line_;
                break;
            } else if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
                continue;  // CRLF
            } else {
                field += c;
            }
        }
        if (quoted) {
            unclosedAt_ = quoteLine;
            return false;
        }
        return true;
    }

    std::optional<std::size_t> unclosedAt() const { return unclosedAt_; }

private:
    std::string_view text_;
    char delimiter_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::optional<std::size_t> unclosedAt_;
};

constexpr std::array<char, 3> kDelimiters{';', ',', '\t'};

// The delimiter that splits the first rows into as many fields as the header, in most of
// them; between equals, the one giving more fields. A header alone cannot tell: its own
// text may hold another delimiter ("Notes (unit, range)").
char GuessedDelimiter(std::string_view text) {
    constexpr std::size_t kRowsLooked = 20;
    char best = ',';
    std::pair<std::size_t, std::size_t> bestScore{0, 0};  // rows fitting, header's fields
    for (const char d : kDelimiters) {
        RecordReader reader(text, d);
        Record header, row;
        if (!reader.next(header) || header.fields.size() < 2) continue;
        std::size_t fitting = 0;
        for (std::size_t i = 0; i < kRowsLooked && reader.next(row);)
            if (row.fields.size() > 1 || !TrimBlanks(row.fields.front()).empty()) {
                fitting += row.fields.size() == header.fields.size();
                ++i;
            }
        const std::pair<std::size_t, std::size_t> score{fitting, header.fields.size()};
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    return best;
}

std::string DelimiterName(char delimiter) {
    return delimiter == ';' ? "semicolon" : delimiter == '\t' ? "tab" : "comma";
}

constexpr std::array<std::string_view, 4> kRoles{"name", "address", "type", "comment"};
constexpr std::array<std::array<std::string_view, 6>, 4> kHeaders{{
    {"name", "tag", "symbol", "variable", "tag name", "symbol name"},
    {"address", "location", "plc address", "addr"},
    {"type", "data type", "datatype", "data_type"},
    {"comment", "description", "desc", "remark"},
}};

// The index of the column a choice names, by header or 1-based number, in `header`.
std::optional<std::size_t> ColumnOf(std::string_view choice,
                                    const std::vector<std::string>& header) {
    std::size_t number = 0;
    const auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), number);
    if (ec == std::errc{} && end == choice.data() + choice.size() && number >= 1) return number - 1;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (text::Lowered(TrimBlanks(header[i])) == text::Lowered(TrimBlanks(choice))) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> FoundByHeader(std::size_t role, const std::vector<std::string>& header) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string h = text::Lowered(TrimBlanks(header[i]));
        for (const std::string_view known : kHeaders[role]) {
            if (!known.empty() && h == known) return i;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<SpreadsheetColumns> ParseColumnChoice(std::string_view text) {
    SpreadsheetColumns columns;
    std::array<std::string*, 4> slots{&columns.name, &columns.address, &columns.type,
                                      &columns.comment};
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto equals = part.find('=');
        const auto role =
            equals == std::string_view::npos
                ? kRoles.end()
                : std::find(kRoles.begin(), kRoles.end(), text::Lowered(part.substr(0, equals)));
        if (role == kRoles.end() || equals + 1 == part.size())
            return Failure{"'" + std::string(part) +
                           "' is not ROLE=COLUMN (name, address, type or comment = a header or a "
                           "column number)"};
        *slots[role - kRoles.begin()] = std::string(part.substr(equals + 1));
    }
    return columns;
}

Result<char> ParseDelimiter(std::string_view text) {
    if (text == "," || text == "comma") return ',';
    if (text == ";" || text == "semicolon") return ';';
    if (text == "\t" || text == "\\t" || text == "tab") return '\t';
    return Failure{"'" + std::string(text) + "' is no delimiter: comma, semicolon or tab"};
}

Result<void> ReadSpreadsheet(std::string_view text, const SpreadsheetColumns& columns,
                             const EntrySink& sink) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const char delimiter = columns.delimiter ? columns.delimiter : GuessedDelimiter(text);
    RecordReader reader(text, delimiter);
    Record header;
    if (!reader.next(header)) return Failure{"the spreadsheet is empty: no header row"};
    const std::array<const std::string*, 4> chosen{&columns.name, &columns.address, &columns.type,
                                                   &columns.comment};
    std::array<std::optional<std::size_t>, 4> at;
    for (std::size_t role = 0; role < kRoles.size(); ++role) {
        at[role] = chosen[role]->empty() ? FoundByHeader(role, header.fields)
                                         : ColumnOf(*chosen[role], header.fields);
        if (!chosen[role]->empty() && !at[role])
            return Failure{"no column '" + *chosen[role] + "' in the header"};
    }
    for (std::size_t role = 0; role < 2; ++role) {
        if (!at[role])
            return Failure{"no " + std::string(kRoles[role]) + " column in the header, read as " +
                           DelimiterName(delimiter) + "-separated; name it with --columns " +
                           std::string(kRoles[role]) +
                           "=HEADER, or choose the delimiter with --delimiter"};
    }
    // Engineering columns, each by its header alone (any case).
    std::vector<std::pair<std::string_view, std::size_t>> engineering;
    for (const std::string_view key :
         {"scale", "offset", "unit", "deadband", "access", "min", "max"})
        for (std::size_t column = 0; column < header.fields.size(); ++column)
            if (text::SameIgnoringCase(TrimBlanks(header.fields[column]), key))
                engineering.emplace_back(key, column);
    const auto field = [&](const Record& r, std::size_t role) -> std::string_view {
        return at[role] && *at[role] < r.fields.size() ? TrimBlanks(r.fields[*at[role]])
                                                       : std::string_view();
    };
    const ScopedNames names;  // no scopes in a sheet: only the longest line is checked
    const auto add = [&](Entry&& e) { names.hand(std::move(e), sink); };
    Record row;
    while (reader.next(row)) {
        if (std::all_of(row.fields.begin(), row.fields.end(),
                        [](const std::string& f) { return TrimBlanks(f).empty(); }))
            continue;
        const std::string name(field(row, 0));
        std::string location(field(row, 1));
        if (location.empty()) {
            add({row.line, std::nullopt, {name, "the row has no address"}});
            continue;
        }
        if (location[0] != '%') location.insert(0, "%");
        const std::string_view typeText = field(row, 2);
        std::optional<DataType> type;
        if (!typeText.empty()) {
            // The IEC names, and the tool's own (f32), welcome in a sheet written by hand.
            Result<DataType> iec = ImportedType(typeText);
            if (Result<DataType> own = ParseDataType(typeText); !iec && own) iec = std::move(own);
            if (!iec) {
                add({row.line, std::nullopt, {name, iec.error()}});
                continue;
            }
            type = *iec;
        }
        Result<ImportedTag> tag = LocatedTag(name, location, type);
        if (!tag) {
            add({row.line, std::nullopt, {name, tag.error()}});
            continue;
        }
        tag->comment = std::string(field(row, 3));
        // The engineering columns, found by their headers, as the fields of the tag.
        std::string fields;
        for (const auto& [key, column] : engineering) {
            const std::string_view value =
                column < row.fields.size() ? TrimBlanks(row.fields[column]) : std::string_view();
            if (!value.empty()) fields += ";" + std::string(key) + "=" + std::string(value);
        }
        if (!fields.empty()) {
            const Result<Engineering> e = ParseEngineering(std::string_view(fields).substr(1));
            const auto problem = e ? EngineeringProblem(*e, tag->type) : std::optional(e.error());
            if (problem) {
                add({row.line, std::nullopt, {name, *problem}});
                continue;
            }
            tag->fields = EngineeringText(*e);
        }
        add({row.line, std::move(*tag), {}});
    }
    if (const auto line = reader.unclosedAt())
        add({*line,
             std::nullopt,
             {"\"", "the quoted field opened here is never closed; nothing after it is read"}});
    return {};
}

Result<std::vector<Entry>> ReadSpreadsheet(std::string_view text,
                                           const SpreadsheetColumns& columns) {
    CollectedEntries collected;
    if (Result<void> read = ReadSpreadsheet(text, columns, collected.sink()); !read)
        return Failure{read.error()};
    return std::move(collected.entries);
}

}  // namespace plcmodbus::importing
