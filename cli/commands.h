// The commands of plc2modbus, once: every list of them (the usage lines, the help, the
// dispatch, the guess at a mistyped command, the manual pages and the manual) is drawn
// from this table.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "cli/io.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

// What runs a command once its options are parsed into it.
using CommandRun = std::function<int(const Io&)>;

// A command line as a user types it, and what it does.
struct Example {
    std::string_view line;
    std::string_view does;
};

struct Command {
    std::string_view name;
    std::string_view usage;    // its usage line after "plc2modbus "
    std::string_view summary;  // what it does, lower case and without a full stop
    std::string_view detail;   // what its help says after the summary, or nothing
    std::span<const Example> examples;
    // Binds the command's options to its subcommand and returns what runs it.
    CommandRun (*bind)(CLI::App& command);
};

std::span<const Command> Commands();

// The command of that name, or nothing.
const Command* FindCommand(std::string_view name);

}  // namespace plcmodbus::cli
