// What read, write and watch share: the target and its serial settings, the unit, the
// timeout, the value types, the output format, and the items with their tag-list names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cli/io.h"
#include "cli/line_options.h"
#include "report/live_rows.h"
#include "report/record_writer.h"
#include "report/tag_list.h"
#include "wire/link.h"
#include "wire/plans.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct LiveOptions {
    std::string target;
    std::vector<std::string> items;
    std::vector<std::string> inputs;
    int unit = 1;
    LineOptions line;  // the serial settings, the timeout and drain among them
    DataType type;
    ByteOrder order = ByteOrder::ABCD;
    report::OutputFormat format = report::OutputFormat::Tsv;
};

// Binds the shared options and the positionals TARGET and the items (named itemsName).
void AddLiveOptions(CLI::App& command, LiveOptions& options, const std::string& itemsName);

// --type, --byte-order and --word-order.
void AddTypeOptions(CLI::App& command, DataType& type, ByteOrder& order);

// The parts of a live command that come before anything is sent.
struct LiveSetup {
    protocol::Target target;
    std::vector<report::ListedItem> items;
};

// The target and the items, or nothing after a message on io.err (status kUsageError).
std::optional<LiveSetup> PrepareLive(const LiveOptions& options, const Io& io);

// The link to the target with the unit, timeout, drain time and line options given; its
// trace, if asked for, goes to io.err.
wire::Link OpenLink(const LiveOptions& options, const protocol::Target& target, const Io& io);

// "plc2modbus: TARGET: reason" on standard error, for a device that cannot be reached.
void ReportUnreachable(const wire::Link& link, const std::string& reason, const Io& io);

// The texts of the items, as the tag parser takes them.
std::vector<std::string_view> ItemTexts(const std::vector<report::ListedItem>& items);

// The footer of every live command's --help.
extern const char* const kLiveHelpFooter;

}  // namespace plcmodbus::cli
