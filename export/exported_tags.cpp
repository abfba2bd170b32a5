#include "export/exported_tags.h"

#include <algorithm>

#include "convert/text_rules.h"
#include "report/record_writer.h"
#include "report/tag_list.h"

namespace plcmodbus::exporting {

namespace {

// Control characters as '_', bytes outside UTF-8 as U+FFFD, blanks at the ends dropped.
std::string Printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += '_';
            ++i;
            continue;
        }
        const std::size_t length = report::Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        const std::string_view character = text.substr(i, length);
        if (text::IsC1Control(character) || text::IsNonCharacter(character)) {
            out += '_';
        } else {
            out.append(character);
        }
        i += length;
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string SafeNames::take(std::string_view wanted, std::string_view address) {
    std::string base = Printable(wanted);
    if (base.empty()) base = std::string(address.substr(address.starts_with('%') ? 1 : 0));
    if (taken_.insert(text::Lowered(base)).second) return base;
    // The suffix goes on from where this name's last one stopped: each is tried once.
    unsigned& n = nextSuffix_.try_emplace(text::Lowered(base), 2).first->second;
    for (;; ++n) {
        std::string name = base + "_" + std::to_string(n);
        if (taken_.insert(text::Lowered(name)).second) {
            ++n;
            return name;
        }
    }
}

ExportedList ReadExportedTags(std::istream& in, DataType type, ByteOrder order) {
    ExportedList list;
    SafeNames names;
    report::TagListReader reader(in);
    report::TagLine line;
    while (reader.next(line)) {
        const std::string where = "line " + std::to_string(line.number);
        if (line.tooLong) {
            list.problems.push_back(report::TooLongText(line.number) + "; not read");
            continue;
        }
        Result<modbus::Tag> tag = modbus::ParseTag(line.item, type, order);
        if (!tag) {
            list.problems.push_back(where + ", " + std::string(line.item) + ": " + tag.error());
            continue;
        }
        const std::string_view rest = line.name.value_or("");
        const auto tab = rest.find('\t');
        const std::string_view name = rest.substr(0, tab);
        const std::string_view comment =
            tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        const std::string address(SplitTypedItem(line.item).address);
        list.tags.push_back({names.take(name, address), address, *tag, Printable(comment)});
    }
    list.readError = reader.failed();
    return list;
}

std::string_view TableWord(ModbusTable table) {
    switch (table) {
        case ModbusTable::Coils: return "coil";
        case ModbusTable::DiscreteInputs: return "discrete";
        case ModbusTable::HoldingRegisters: return "holding";
        case ModbusTable::InputRegisters: return "input";
    }
    return "";
}

}  // namespace plcmodbus::exporting
