// The rows of the commands that talk to a device: read and write (address, function,
// number, value, error) and watch (time, address, value, error), written from each item's
// tag and typed value, so that no row converts an address or a value twice.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "protocol/value.h"
#include "report/record_writer.h"

namespace plcmodbus::report {

// The Modbus function and number of an item: its tag's, or for an item that is no tag
// those of its conversion where it has one, so that even a refused item shows where it
// would have gone.
struct Destination {
    std::string_view function;
    std::string number;
};
Destination DestinationOf(const protocol::Tag* tag, std::string_view item);

// One item of a live command, as its row shows it.
struct LiveItem {
    std::string_view item;                   // as given, type suffix included
    const protocol::Tag* tag = nullptr;      // when the item is one
    const protocol::Value* value = nullptr;  // when it has one
    std::string_view error;                  // empty when good
    std::optional<std::string_view> name;    // its tag-list line's name
    std::string_view asked;                  // without a value: the text given for one
};

enum class LiveColumns { ReadWrite, Watch };

class LiveRowWriter {
public:
    LiveRowWriter(std::ostream& out, OutputFormat format, LiveColumns columns);
    // `time` is watch's first column.
    void write(const LiveItem& item, std::string_view time = {});
    void flush() { writer_.flush(); }
    void finish() { writer_.finish(); }

private:
    LiveColumns columns_;
    RecordWriter writer_;
};

}  // namespace plcmodbus::report
