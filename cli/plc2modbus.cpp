#include "cli/plc2modbus.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/help_text.h"
#include "cli/manual.h"
#include "cli/map_command.h"
#include "cli/options.h"
#include "convert/address_kind.h"
#include "convert/text_rules.h"

#ifndef PLC2MODBUS_VERSION
#define PLC2MODBUS_VERSION "unknown"
#endif

namespace plcmodbus::cli {

namespace {

int UsageError(std::ostream& err, std::string_view problem) {
    err << "plc2modbus: " << problem << '\n'
        << UsageLines() << "Try 'plc2modbus --help' for more information.\n";
    return kUsageError;
}

// Edits (insertions, deletions, replacements) between two words, letters compared
// without case.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = text::LowerAscii(a[i - 1]) == text::LowerAscii(b[j - 1]);
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + !same});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

// The command a mistyped first word most likely meant: one close to it, when the word is
// no address and no command itself.
std::optional<std::string_view> MeantCommand(std::string_view word) {
    if (word.empty() || word.front() == '-' || word.front() == '%' ||
        ClassifyAddress(word) != AddressKind::NoKind)
        return std::nullopt;
    if (FindCommand(word)) return std::nullopt;
    // The closest command within the edits allowed; the first of those equally close.
    const std::size_t allowed = word.size() >= 4 ? 2 : 1;
    std::optional<std::string_view> meant;
    std::size_t closest = allowed + 1;
    for (const Command& command : Commands()) {
        if (const std::size_t d = EditDistance(word, command.name); d < closest) {
            closest = d;
            meant = command.name;
        }
    }
    return meant;
}

// The program's options and its commands. Only the command that runs (`bound`) has its
// options added and is bound to what runs it: the others are there by name, for the main
// help and the guess, so that a start pays for one command's options, not every one's.
struct Program {
    CLI::App app{"plc2modbus", "plc2modbus"};
    bool help = false, version = false;
    MapOptions map;
    std::vector<std::pair<CLI::App*, CommandRun>> commands;  // the bound one

    explicit Program(std::string_view bound) {
        app.formatter(std::make_shared<HelpFormatter>());
        // /x is a path, as on Linux, and never an option, also on Windows; the commands take
        // this over.
        app.allow_windows_style_options(false);
        app.set_help_flag();  // the main help is written by hand, for help2man
        app.add_flag("-h,--help", help);
        app.add_flag("--version", version);
        AddMapOptions(app, map);
        for (const Command& command : Commands()) {
            std::string description(command.summary);
            description.front() = text::UpperAscii(description.front());
            description = Wrapped(description + '.', 0, 0);
            if (!command.detail.empty()) description += '\n' + Wrapped(command.detail, 0, 0);
            CLI::App* sub = app.add_subcommand(std::string(command.name), description);
            sub->formatter(std::make_shared<HelpFormatter>(std::string(command.usage)));
            sub->set_help_flag("-h,--help", "print this help and exit");
            if (command.name != bound) continue;
            commands.emplace_back(sub, command.bind(*sub));
            if (!command.examples.empty()) {
                std::string examples = ExampleLines(command.examples);
                examples.pop_back();  // the help ends the footer's line itself
                sub->footer(sub->get_footer() + "\n\n" + examples);
            }
        }
    }
};

}  // namespace

CommandHelpText CommandHelp(std::string_view name) {
    Program program(name);
    for (const auto& [sub, run] : program.commands)
        if (sub->get_name() == name) return {sub->help(), sub->get_footer()};
    return {};
}

int RunPlc2Modbus(const std::vector<std::string_view>& args, std::istream& in, std::ostream& out,
                  std::ostream& err, int outFd, int errFd) {
    const Io io{in, out, err, outFd, errFd};
    if (!args.empty() && args.front() == "help") {
        if (args.size() == 1) {
            out << MainHelp();
            return kSuccess;
        }
        if (args.size() == 2 && args[1] == "--commands") {
            for (const Command& command : Commands()) out << command.name << '\n';
            return kSuccess;
        }
        if (args.size() == 2 && args[1] == "--manual") {
            WriteManual(out);
            return StatusAfterWriting(io, kSuccess);
        }
        // help COMMAND: the command's own help.
        return RunPlc2Modbus({args[1], "--help"}, in, out, err, outFd, errFd);
    }
    if (!args.empty()) {
        if (const auto meant = MeantCommand(args.front())) {
            err << "plc2modbus: unknown command '" << args.front() << "'; did you mean " << *meant
                << "?\n"
                << UsageLines() << "Try 'plc2modbus --help' for more information.\n";
            return kUsageError;
        }
    }
    // The command is the first argument that names one; the conversion takes none.
    const auto named = std::find_if(args.begin(), args.end(),
                                    [](std::string_view arg) { return FindCommand(arg); });
    Program program(named == args.end() ? std::string_view() : *named);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        program.app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return program.app.exit(e, out, err);  // a command's own --help
    } catch (const CLI::ParseError& e) {
        // A command's usage error shows that command's usage, not the whole program's.
        const std::vector<CLI::App*> given = program.app.get_subcommands();
        if (given.empty()) return UsageError(err, e.what());
        const std::string name = given.front()->get_name();
        err << "plc2modbus: " << e.what() << '\n'
            << "Usage: plc2modbus " << FindCommand(name)->usage << '\n'
            << "Try 'plc2modbus " << name << " --help' for more information.\n";
        return kUsageError;
    }
    for (const auto& [sub, run] : program.commands)
        if (sub->parsed()) return run(io);
    if (program.help) {
        out << MainHelp();
        return kSuccess;
    }
    if (program.version) {
        out << "plc2modbus " PLC2MODBUS_VERSION "\n";
        return kSuccess;
    }
    return RunMap(program.map, io);
}

}  // namespace plcmodbus::cli
