#include "cli/plc2modbus.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <optional>
#include <string>

#include "cli/commands.h"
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

// The conversion's own usage lines; the commands' follow from the table.
constexpr std::string_view kMapUsage[] = {
    "[--format FORMAT] [--input FILE]... [ADDRESS...]",
    "--reverse [--format FORMAT] [--input FILE]... [ITEM...]",
};

constexpr std::string_view kAbout =
    R"(Map PLC variable addresses in IEC 61131-3 notation (%IW0, %QX1.7, %MW10) to the
Modbus function and address under which a Modbus master reaches the same data,
or, with --reverse, Modbus addresses back to PLC addresses.

An address may name its type after a colon (%MW100:REAL, %MW10:string:8); see
read --help for the types. When the first item names a type, every row carries
the columns type and registers; otherwise only the rows that name one do. CSV,
whose columns its header fixes, has them from the start, empty where a row has
no type.

With no ADDRESS, ITEM or --input, reads a tag list from standard input. A tag
list has one address (or item) a line; a tab ends it, and the rest of the line
(a tag name, a comment) is written back beside the row. A UTF-8 byte order mark
at the start, CR line ends, empty lines and lines starting with # are skipped.
)";

constexpr std::string_view kOptionsAndMore =
    R"(Options:
  -f, --format FORMAT  write rows as tsv (tab-separated, no header; the
                       default), csv (RFC 4180, with a header row) or json (one
                       array of objects, with the fields kind and code as well)
  -i, --input FILE     read a tag list from FILE (- for standard input) after
                       the items on the command line; may be given more than
                       once
  -r, --reverse        read Modbus items instead of PLC addresses: a function
                       code and an address number (03:2049, the code written 3
                       or 03), or a Modicon reference of five or six digits
                       (402049); blanks around the numbers are allowed
  -h, --help           print this help and exit
      --version        print the version and exit

Columns:
  item       (with --reverse) the Modbus item as given
  address    the PLC address: as given, or the one that maps onto the item
  function   the Modbus function, such as "03: HOLDING REGISTER"
  number     the Modbus address number, counted from 1 (%QW0 is 2049), or
             "PLC地址不正确！" ("Modbus地址不正确！" for an item with --reverse)
  pdu        the address on the wire, counted from 0 (number - 1), when the
             number is whole and from 1 to 65536
  reference  the Modicon reference: the memory type digit (0 coils, 1 discrete
             inputs, 3 input registers, 4 holding registers) and the number in
             five digits (402049), under the same condition
  type       (an address that names one: %MW100:REAL) its type as this tool
             names it (f32), with the byte order when given (f32:CDAB)
  registers  the registers (or bits) the value takes: 1, 2, 4, or a string's
  name       the rest of a tag-list line after its first tab: in TSV after
             the other columns as it stands; in CSV and JSON up to its next
             tab, in JSON a field present only when the line has a name
  comment    (CSV, JSON) what follows the name's tab: in CSV always the last
             column, in JSON a field present only when the line has one

Exit status:
  0  every item converted; (check) no finding
  1  some item did not convert (its row is written all the same); (check) some
     finding
  2  the command line was not understood, or an input could not be read
  3  the output could not be written
  4  (read, write, watch) the device could not be reached at all; (serve) the
     port or the serial line could not be opened

)";

constexpr Example kMapExamples[] = {
    {"plc2modbus %IW0 %QX1.7", "convert two addresses"},
    {"plc2modbus -f csv -i tags.txt", "convert a tag list to CSV"},
    {"plc2modbus -r 03:2049 402050",
     "the PLC addresses of holding registers 2049 and 2050 (%QW0 and %QW2)"},
};

// "Usage: plc2modbus ..." and "  or:  plc2modbus ..." for the conversion and each command.
std::string UsageLines() {
    std::string lines;
    const auto line = [&](std::string_view usage) {
        lines += lines.empty() ? "Usage: plc2modbus " : "  or:  plc2modbus ";
        lines.append(usage) += '\n';
    };
    for (const std::string_view usage : kMapUsage) line(usage);
    for (const Command& command : Commands()) line(command.usage);
    return lines;
}

// Words wrapped to the width of the help, the lines after the first indented by `indent`.
std::string Wrapped(std::string_view text, std::size_t first, std::size_t indent) {
    constexpr std::size_t kWidth = 79;
    std::string wrapped;
    std::size_t column = first;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (column > first && column + 1 + word.size() > kWidth) {
            wrapped += '\n' + std::string(indent, ' ');
            column = indent;
        } else if (column > first) {
            wrapped += ' ';
            ++column;
        }
        wrapped += word;
        column += word.size();
    }
    return wrapped;
}

}  // namespace

std::string ExampleLines(std::span<const Example> examples) {
    constexpr std::size_t kColumn = 36;
    std::string lines = "Examples:\n";
    for (const Example& example : examples) {
        std::string line = "  " + std::string(example.line);
        if (line.size() + 2 > kColumn)
            line += '\n' + std::string(kColumn, ' ');
        else
            line.resize(kColumn, ' ');
        lines += line + Wrapped(example.does, kColumn, kColumn) + '\n';
    }
    return lines;
}

namespace {

std::string CommandList() {
    std::string list = "Commands (each has its own --help, also as plc2modbus help COMMAND):\n";
    for (const Command& command : Commands()) {
        std::string name = "  " + std::string(command.name);
        name.resize(13, ' ');
        list += name + Wrapped(command.summary, name.size(), 15) + '\n';
    }
    return list;
}

std::string MainHelp() {
    std::vector<Example> examples(std::begin(kMapExamples), std::end(kMapExamples));
    for (const Command& command : Commands())
        if (!command.examples.empty()) examples.push_back(command.examples.front());
    return UsageLines() + std::string(kAbout) + '\n' + CommandList() + '\n' +
           std::string(kOptionsAndMore) + ExampleLines(examples);
}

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

// The program's options and its commands, each subcommand bound to what runs it.
struct Program {
    CLI::App app{"plc2modbus", "plc2modbus"};
    bool help = false, version = false;
    MapOptions map;
    std::vector<std::pair<CLI::App*, CommandRun>> commands;  // in the table's order

    Program() {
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

std::string CommandHelp(std::string_view name) {
    Program program;
    for (const auto& [sub, run] : program.commands)
        if (sub->get_name() == name) return sub->help();
    return {};
}

std::string CommandFooter(std::string_view name) {
    Program program;
    for (const auto& [sub, run] : program.commands)
        if (sub->get_name() == name) return sub->get_footer();
    return {};
}

std::string ProgramHelp() { return MainHelp(); }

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
    Program program;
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
