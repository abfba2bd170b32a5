// The tags of a tag list as a client's configuration needs them: each with a name that the
// formats all take and no other tag has, its table, its 0-based address, its type and its
// order, computed from the PLC address and never typed by hand.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/target.h"
#include "protocol/value.h"
#include "report/tag_list.h"

namespace plcmodbus::exporting {

struct ExportSettings {
    protocol::Target target =
        protocol::TcpTarget{"127.0.0.1"};  // where the client finds the device
    int unit = 1;
    int intervalMs = 1000;
    unsigned maxGap = 16;      // how far the reads of a flow merge across unused entities
    std::string name = "plc";  // of the device, in the formats that name it
};

struct ExportedTag {
    std::string name;     // safe and unique (SafeName)
    std::string address;  // the PLC address or the Modbus item, without its type and fields
    protocol::Tag tag;
    std::string comment;  // after the name's tab, as the tag list has it

    std::uint16_t wire() const { return tag.address.entity.wire; }  // 0-based
    ModbusTable table() const { return tag.address.entity.table; }
};

// A name every format takes: the tag's own, or its address without '%' when it has none;
// a control character (C0, DEL, C1) or a non-character (U+FFFE, U+FFFF) becomes '_', a byte that
// starts no UTF-8 character U+FFFD; a name an earlier tag has (letters compared without case) gets
// _2, _3, ...
class SafeNames {
public:
    std::string take(std::string_view wanted, std::string_view address);

private:
    std::unordered_set<std::string> taken_;                 // lower case
    std::unordered_map<std::string, unsigned> nextSuffix_;  // by the lower-case name
};

// The tags of a tag list (the tag-list rules: one item a line, a tab, then the name and,
// after another tab, the comment); an item that is no tag is a problem naming its line.
struct ExportedList {
    std::vector<ExportedTag> tags;
    std::vector<std::string> problems;
    bool readError = false;
};
// Several lists make one configuration; a problem then names its list.
ExportedList ReadExportedTags(const report::OpenedInputs& lists, DataType type, ByteOrder order);

// The word the formats use for a table: coil, discrete, holding, input.
std::string_view TableWord(ModbusTable table);

}  // namespace plcmodbus::exporting
