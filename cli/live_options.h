// What read, write and watch share: the target and its serial settings, the unit, the
// timeout, the value types, the output format, and the items with their tag-list names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cli/io.h"
#include "report/record_writer.h"
#include "report/tag_list.h"
#include "wire/link.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct LiveOptions {
    std::string target;
    std::vector<std::string> items;
    std::vector<std::string> inputs;
    int unit = 1;
    int timeoutMs = 1000;
    std::optional<int> drainMs;   // RTU: the silence awaited after a timeout; the timeout's
    modbus::SerialTarget serial;  // its settings; the device is the target
    DataType type;
    ByteOrder order = ByteOrder::ABCD;
    report::OutputFormat format = report::OutputFormat::Tsv;
};

// Binds the shared options and the positionals TARGET and the items (named itemsName).
void AddLiveOptions(CLI::App& command, LiveOptions& options, const std::string& itemsName);

// --baud, --parity, --data-bits, --stop-bits (serve takes them too).
void AddSerialOptions(CLI::App& command, modbus::SerialTarget& serial);
// --type, --byte-order and --word-order.
void AddTypeOptions(CLI::App& command, DataType& type, ByteOrder& order);

// The parts of a live command that come before anything is sent.
struct LiveSetup {
    modbus::Target target;
    std::vector<report::ListedItem> items;
};

// The target and the items, or nothing after a message on io.err (status kUsageError).
std::optional<LiveSetup> PrepareLive(const LiveOptions& options, const Io& io);

// The link to the target with the unit, timeout and drain time given.
modbus::Link OpenLink(const LiveOptions& options, const modbus::Target& target);

// "plc2modbus: TARGET: reason" on standard error, for a device that cannot be reached.
void ReportUnreachable(const modbus::Link& link, const std::string& reason, const Io& io);

// The Modbus function and number columns of an item: those of its conversion, when it has
// one, so that even a refused item shows where it would have gone.
struct ConvertedColumns {
    std::string function;
    std::string number;
};
ConvertedColumns ColumnsOf(std::string_view address);

// The texts of the items, as the tag parser takes them.
std::vector<std::string_view> ItemTexts(const std::vector<report::ListedItem>& items);

// The rows of read and write: address, function, number, value, error.
extern const std::array<report::Column, 5> kLiveColumns;
// The same for a row whose value is a number (IsJsonNumber): JSON writes it as one.
extern const std::array<report::Column, 5> kLiveNumberColumns;

// The footer of every live command's --help.
extern const char* const kLiveHelpFooter;

}  // namespace plcmodbus::cli
