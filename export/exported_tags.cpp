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

namespace {

// The tags of one list onto `list`; its problems start with `of`.
void ReadExportedList(std::istream& in, const std::string& of, DataType type, ByteOrder order,
                      SafeNames& names, ExportedList& list) {
    report::TagListReader reader(in);
    report::TagLine line;
    while (reader.next(line)) {
        if (line.tooLong) {
            list.problems.push_back(of + report::TooLongText(line.number) + "; not read");
            continue;
        }
        Result<protocol::Tag> tag = protocol::ParseTag(line.item, type, order);
        if (!tag) {
            list.problems.push_back(of + "line " + std::to_string(line.number) + ", " +
                                    std::string(line.item) + ": " + tag.error());
            continue;
        }
        const report::NameAndComment rest = report::SplitNameAndComment(line.name.value_or(""));
        const std::string address(protocol::ItemPlace(line.item));
        list.tags.push_back(
            {names.take(rest.name, address), address, *tag, Printable(rest.comment.value_or(""))});
    }
    list.readError = list.readError || reader.failed();
}

}  // namespace

ExportedList ReadExportedTags(const report::OpenedInputs& lists, DataType type, ByteOrder order) {
    ExportedList list;
    SafeNames names;
    for (std::size_t i = 0; i < lists.streams.size(); ++i) {
        const std::string of = lists.streams.size() > 1 ? lists.names[i] + ": " : "";
        ReadExportedList(*lists.streams[i], of, type, order, names, list);
    }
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
