#include "import/imported.h"

#include <algorithm>
#include <charconv>

#include "convert/canonical_address.h"
#include "convert/convert_address.h"
#include "convert/text_rules.h"

namespace plcmodbus::importing {

namespace {

using text::Uppered;
constexpr auto Upper = text::UpperAscii;

std::vector<std::string_view> Parts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const auto dot = text.find('.', from);
        parts.push_back(text.substr(from, dot - from));
        if (dot == std::string_view::npos) return parts;
        from = dot + 1;
    }
}

bool AllDigits(std::string_view s) {
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Blanks for the characters that would end a tag-list field or line.
std::string OneLine(std::string_view text) {
    std::string line(text);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return line;
}

}  // namespace

Result<std::string> ToolLocation(std::string_view location) {
    const std::string text(location);
    if (location.size() < 2 || location[0] != '%')
        return Failure{"'" + text + "' is no location (%I, %Q or %M)"};
    const char area = Upper(location[1]);
    if (area != 'I' && area != 'Q' && area != 'M')
        return Failure{"'" + text + "' is no location (%I, %Q or %M)"};
    std::string_view rest = location.substr(2);
    if (!rest.empty() && rest[0] == '*')
        return Failure{"the incomplete location " + text +
                       " is completed where the program is configured, not here"};
    char size = 'X';
    const bool sized = !rest.empty() && !(rest[0] >= '0' && rest[0] <= '9');
    if (sized) {
        size = Upper(rest[0]);
        rest.remove_prefix(1);
    }
    if (size == 'B' || size == 'D' || size == 'L') {
        const char* what = size == 'B' ? "a byte" : size == 'D' ? "a double word" : "a long word";
        return Failure{text + " is " + what +
                       " location; the address table has words (W) and bits (X) only"};
    }
    if (size != 'W' && size != 'X') return Failure{"'" + text + "' has no size the table knows"};
    const std::vector<std::string_view> parts = Parts(rest);
    if (!std::all_of(parts.begin(), parts.end(), AllDigits))
        return Failure{"'" + text + "' is no location: its numbers are not plain decimals"};
    const std::size_t levels = size == 'W' ? 1 : 2;
    if (parts.size() > levels)
        return Failure{text + " has more levels than the address table (" +
                       (size == 'W' ? "%" + std::string(1, area) + "W offset"
                                    : "%" + std::string(1, area) + "X byte.bit") +
                       ")"};
    if (parts.size() < levels) return Failure{"the bit location " + text + " takes byte.bit"};
    return "%" + std::string(1, area) + size + std::string(rest);
}

Result<DataType> ImportedType(std::string_view name) {
    const std::string upper = Uppered(name);
    if (upper == "STRING")
        return Failure{"a STRING without its length has the PLC's own size; declare STRING[N]"};
    for (const char* narrow : {"BYTE", "SINT", "USINT", "CHAR"}) {
        if (upper == narrow) return Failure{"the 8-bit type " + upper + " takes half a register"};
    }
    if (upper.starts_with("WSTRING") || upper == "WCHAR")
        return Failure{"the wide string type " + upper + " is not mapped"};
    for (const char* time : {"TIME", "LTIME", "DATE", "LDATE", "TIME_OF_DAY", "TOD", "LTOD",
                             "DATE_AND_TIME", "DT", "LDT"}) {
        if (upper == time) return Failure{"the type " + upper + " has no register form here"};
    }
    // The IEC names only: the tool's own short names (u16, f32) are no type a program declares.
    for (const ValueTypeInfo& info : kValueTypes) {
        for (const std::string_view iec : info.iecNames) {
            if (!iec.empty() && iec == upper && info.type != ValueType::String)
                return DataType{info.type, 0};
        }
    }
    if (upper.starts_with("STRING")) return ParseDataType(name);
    return Failure{"the type " + std::string(name) +
                   " is no elementary type (a structure or a function block)"};
}

std::optional<std::int64_t> ParseBound(std::string_view text) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

Result<std::vector<ImportedTag>> ArrayElements(const ImportedTag& first,
                                               const std::vector<Bounds>& dimensions,
                                               std::size_t& left) {
    std::size_t count = 1;
    for (const Bounds& d : dimensions) {
        if (d.highest < d.lowest)
            return Failure{"the array bounds " + std::to_string(d.lowest) + ".." +
                           std::to_string(d.highest) + " hold no element"};
        // The distance of any two bounds fits 64 unsigned bits: none can overflow it.
        const std::uint64_t span =
            static_cast<std::uint64_t>(d.highest) - static_cast<std::uint64_t>(d.lowest);
        if (span >= kMostArrayElements || count * (span + 1) > kMostArrayElements)
            return Failure{"an array of more than " + std::to_string(kMostArrayElements) +
                           " elements is not imported element by element"};
        count *= span + 1;
    }
    if (count > left)
        return Failure{"the arrays of this input have more than the " +
                       std::to_string(kMostImportedElements) +
                       " elements one import makes tags of"};
    left -= count;
    // Each element's entity follows from the first's: bits one after the other, words by
    // the registers of their type.
    const AddressKind kind = first.at.kind;
    const std::uint64_t start = first.at.entity.number();
    const std::uint64_t step = first.type.isBit() ? 1 : first.type.registers();
    std::vector<ImportedTag> elements;
    elements.reserve(count);
    std::vector<std::int64_t> index;
    for (const Bounds& d : dimensions) index.push_back(d.lowest);
    for (std::size_t k = 0; k < count; ++k) {
        ImportedTag element = first;
        const std::uint64_t number = start + k * step;
        element.name += "[";
        for (std::size_t i = 0; i < index.size(); ++i)
            element.name += (i ? "," : "") + std::to_string(index[i]);
        element.name += "]";
        if (const auto past = PastItsArea(kind, static_cast<double>(number), first.type))
            return Failure{"its element " + element.name + " would be at " +
                           AddressAt(kind, static_cast<double>(number)) + ": " + *past};
        element.at.entity.wire = static_cast<std::uint16_t>(number - 1);
        element.address = AddressAt(kind, static_cast<double>(number));
        elements.push_back(std::move(element));
        for (std::size_t i = index.size(); i-- > 0;) {  // the last dimension counts fastest
            if (index[i] < dimensions[i].highest) {
                ++index[i];
                break;
            }
            index[i] = dimensions[i].lowest;
        }
    }
    return elements;
}

Result<ImportedTag> LocatedTag(std::string_view name, std::string_view location,
                               std::string_view typeName) {
    Result<std::string> address = ToolLocation(location);
    if (!address) return Failure{address.error()};
    Result<DataType> type = ImportedType(typeName);
    if (!type) return Failure{type.error()};
    return LocatedTag(name, location, *type);
}

Result<ImportedTag> LocatedTag(std::string_view name, std::string_view location,
                               std::optional<DataType> type) {
    Result<std::string> address = ToolLocation(location);
    if (!address) return Failure{address.error()};
    const CanonicalCheck check = CheckCanonical(*address);
    if (!check.address) return Failure{check.problem};
    const AddressKind kind = check.address->kind;
    const DataType chosen = type.value_or(DefaultType(kind));
    const std::string mismatch = TypeMismatch(location, kind, chosen);
    if (!mismatch.empty()) return Failure{mismatch};
    return ImportedTag{std::move(*address), chosen, std::string(name), {}, {}, *check.address};
}

std::string NestedScope(const std::string& outer, std::string_view name, std::size_t depth) {
    if (depth >= kDeepestScope) return {};
    if (name.empty() || outer.empty()) return outer + std::string(name);
    return outer + "." + std::string(name);
}

std::optional<std::string> TooDeep(std::size_t depth) {
    if (depth <= kDeepestScope) return std::nullopt;
    return "it is declared inside more than " + std::to_string(kDeepestScope) +
           " nested POUs, configurations and resources";
}

void HandLocated(std::size_t line, ImportedTag&& tag, const std::vector<Bounds>& dimensions,
                 std::size_t& left, const EntrySink& sink) {
    if (dimensions.empty()) return sink({line, std::move(tag), {}});
    Result<std::vector<ImportedTag>> elements = ArrayElements(tag, dimensions, left);
    if (!elements) return sink({line, std::nullopt, {std::move(tag.name), elements.error()}});
    for (ImportedTag& element : *elements) sink({line, std::move(element), {}});
}

void ReadNamesFirst(const std::function<void(const EntrySink&, bool seeing)>& read,
                    const EntrySink& sink) {
    ScopedNames names;
    read(
        [&](Entry&& e) {
            if (e.tag) names.see(*e.tag);
        },
        true);
    read([&](Entry&& e) { names.hand(std::move(e), sink); }, false);
}

void ScopedNames::see(const ImportedTag& tag) {
    const auto at = scopeIndex_.try_emplace(tag.scope, scopeIndex_.size()).first;
    const auto [seen, first] = names_.try_emplace(tag.name, Seen{at->second});
    if (!first && seen->second.scope != at->second) seen->second.repeated = true;
}

void ScopedNames::hand(Entry&& entry, const EntrySink& sink) const {
    if (entry.tag) {
        ImportedTag& tag = *entry.tag;
        if (!tag.scope.empty()) {
            const auto seen = names_.find(tag.name);
            if (seen != names_.end() && seen->second.repeated)
                tag.name = tag.scope + "." + tag.name;
        }
        const std::size_t length = tag.address.size() + 1 + TypeName(tag.type).size() + 1 +
                                   tag.name.size() + 1 + tag.comment.size();
        if (length > text::kLongestTagLine) {
            entry.problem = {std::move(tag.name), "its name and comment make a line longer than " +
                                                      std::to_string(text::kLongestTagLine) +
                                                      " bytes, more than a tag list holds"};
            entry.tag.reset();
        }
    }
    sink(std::move(entry));
}

namespace {

// At most `most` bytes of `text`, cut before a UTF-8 sequence, "..." marking the cut.
std::string Abbreviated(std::string_view text, std::size_t most) {
    if (text.size() <= most) return std::string(text);
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

constexpr std::size_t kLongestShownName = 200;

}  // namespace

void WordOffsets::count(const Entry& entry) {
    const auto location =
        entry.tag ? Result<std::string>(entry.tag->address) : ToolLocation(entry.problem.location);
    if (entry.warning || !location || location->size() < 4 || (*location)[2] != 'W') return;
    const std::string_view digits = std::string_view(*location).substr(3);
    ++words;
    const std::size_t end = digits.find_first_not_of("0123456789");
    const std::string_view offset = digits.substr(0, end);
    if (!offset.empty() && (offset.back() - '0') % 2 == 1) ++odd;
}

std::optional<std::string> WordNumberingNote(const WordOffsets& offsets) {
    if (offsets.odd < 2 || 2 * offsets.odd <= offsets.words) return std::nullopt;
    return std::to_string(offsets.odd) + " of its " + std::to_string(offsets.words) +
           " word locations lie at odd offsets: the program seems to number its words one "
           "after another (%QW0, %QW1, %QW2), as runtimes that address words do. This tool "
           "counts bytes, as the address table does: %QW0, %QW2 and %QW4 are words one after "
           "another, an odd offset is half of two registers, and that runtime's %QW1 is this "
           "tool's %QW2. Its addresses are imported as written; renumber them (an offset "
           "doubled) only if its runtime counts words";
}

std::string ProblemText(const Entry& entry) {
    return "line " + std::to_string(entry.line) + ", " +
           Abbreviated(entry.problem.variable, kLongestShownName) + ": " +
           Abbreviated(entry.problem.reason, text::kLongestTagLine / 2);
}

std::string TypedAddress(const ImportedTag& tag) {
    return tag.address + ":" + std::string(TypeName(tag.type)) + tag.fields;
}

void WriteTagLine(const Entry& e, std::ostream& out) {
    std::string line;
    if (e.tag) {
        line = TypedAddress(*e.tag) + "\t" + OneLine(e.tag->name);
        if (!e.tag->comment.empty()) line += "\t" + OneLine(e.tag->comment);
    } else {
        line = (e.warning ? "# warning: " : "# not imported: ") + OneLine(ProblemText(e));
    }
    line += '\n';
    out << line;
}

void WriteTagList(const std::vector<Entry>& entries, std::ostream& out) {
    for (const Entry& e : entries) WriteTagLine(e, out);
}

}  // namespace plcmodbus::importing
