#include "cli/plc2modbus.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "cli/check_command.h"
#include "cli/export_command.h"
#include "cli/import_command.h"
#include "cli/live_commands.h"
#include "cli/map_command.h"
#include "cli/options.h"
#include "cli/serve_command.h"
#include "convert/address_kind.h"

#ifndef PLC2MODBUS_VERSION
#define PLC2MODBUS_VERSION "unknown"
#endif

namespace plcmodbus::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: plc2modbus [--format FORMAT] [--input FILE]... [ADDRESS...]\n"
    "       plc2modbus --reverse [--format FORMAT] [--input FILE]... [ITEM...]\n"
    "       plc2modbus read|write|watch [OPTIONS] TARGET [ITEM...]\n"
    "       plc2modbus serve [OPTIONS]\n"
    "       plc2modbus check [--format FORMAT] [--svg FILE] [FILE]\n"
    "       plc2modbus import [--from st|plcopen|csv] [--check] [FILE]\n"
    "       plc2modbus export --to FORMAT [OPTIONS] [FILE]\n"
    "Try 'plc2modbus --help' for more information.\n";

constexpr std::string_view kHelp =
    R"(Usage: plc2modbus [--format FORMAT] [--input FILE]... [ADDRESS...]
  or:  plc2modbus --reverse [--format FORMAT] [--input FILE]... [ITEM...]
  or:  plc2modbus read [OPTIONS] TARGET [ADDRESS[:TYPE]...]
  or:  plc2modbus write [OPTIONS] TARGET [ADDRESS[:TYPE]=VALUE...]
  or:  plc2modbus watch [OPTIONS] TARGET [ADDRESS[:TYPE]...]
  or:  plc2modbus serve [OPTIONS]
  or:  plc2modbus check [--format FORMAT] [--svg FILE] [FILE]
  or:  plc2modbus import [--from st|plcopen|csv] [--check] [FILE]
  or:  plc2modbus export --to FORMAT [OPTIONS] [FILE]
Map PLC variable addresses in IEC 61131-3 notation (%IW0, %QX1.7, %MW10) to the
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

Commands (each has its own --help, also as plc2modbus help COMMAND):
  read       read the addresses from a Modbus TCP or RTU device
  write      write values to the addresses on a device, all checked first
  watch      poll the addresses and write a row whenever a value changes
  serve      simulate the PLC: a Modbus server that holds its memory
  check      find the mistakes of a tag list (overlaps, areas, half registers)
               and draw its map
  import     read a PLC program's declarations (Structured Text, PLCopen XML)
               or a spreadsheet export as a typed tag list
  export     write a Modbus client's configuration (node-red, telegraf,
               home-assistant, csv) from a tag list

Options:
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

Examples:
  plc2modbus %IW0 %QX1.7            convert two addresses
  plc2modbus -f csv -i tags.txt     convert a tag list, one address a line, to CSV
  plc2modbus -r 03:2049 402050      the PLC addresses of holding registers 2049
                                    and 2050 (%QW0 and %QW2)
  plc2modbus read 10.0.0.5 %QW0 %MW10:f32 %QX1.7
                                    read three variables from a device
  plc2modbus write 10.0.0.5 %QW0=1234 %QX1.7=1
                                    write two, both checked before either is sent
  plc2modbus watch --interval 500 10.0.0.5 < tags.txt
                                    watch a tag list for changes
)";

int UsageError(std::ostream& err, std::string_view problem) {
    err << "plc2modbus: " << problem << '\n' << kUsage;
    return kUsageError;
}

constexpr std::string_view kCommands[] = {"read",  "write",  "watch", "serve",
                                          "check", "import", "export"};

// Edits (insertions, deletions, replacements) between two words, letters compared
// without case.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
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
    if (std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands))
        return std::nullopt;
    // The closest command within the edits allowed; the first of those equally close.
    const std::size_t allowed = word.size() >= 4 ? 2 : 1;
    std::optional<std::string_view> meant;
    std::size_t closest = allowed + 1;
    for (const std::string_view command : kCommands) {
        if (const std::size_t d = EditDistance(word, command); d < closest) {
            closest = d;
            meant = command;
        }
    }
    return meant;
}

}  // namespace

int RunPlc2Modbus(const std::vector<std::string_view>& args, std::istream& in, std::ostream& out,
                  std::ostream& err, int outFd, int errFd) {
    const Io io{in, out, err, outFd, errFd};
    if (!args.empty() && args.front() == "help") {
        if (args.size() == 1) {
            out << kHelp;
            return kAllConverted;
        }
        // help COMMAND: the command's own help.
        return RunPlc2Modbus({args[1], "--help"}, in, out, err, outFd, errFd);
    }
    if (!args.empty()) {
        if (const auto meant = MeantCommand(args.front())) {
            err << "plc2modbus: unknown command '" << args.front() << "'; did you mean " << *meant
                << "?\n"
                << kUsage;
            return kUsageError;
        }
    }
    CLI::App app("plc2modbus", "plc2modbus");
    app.formatter(std::make_shared<HelpFormatter>());  // the commands take it over
    // /x is a path, as on Linux, and never an option, also on Windows; the commands take
    // this over too.
    app.allow_windows_style_options(false);
    app.set_help_flag();  // the help text below is written by hand, for help2man
    bool help = false, version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    MapOptions map;
    AddMapOptions(app, map);
    ReadOptions read;
    WriteOptions write;
    WatchOptions watch;
    const CLI::App* readCommand = AddReadCommand(app, read);
    const CLI::App* writeCommand = AddWriteCommand(app, write);
    const CLI::App* watchCommand = AddWatchCommand(app, watch);
    ServeOptions serve;
    const CLI::App* serveCommand = AddServeCommand(app, serve);
    CheckOptions check;
    const CLI::App* checkCommand = AddCheckCommand(app, check);
    ImportOptions import;
    const CLI::App* importCommand = AddImportCommand(app, import);
    ExportOptions exportOptions;
    const CLI::App* exportCommand = AddExportCommand(app, exportOptions);

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);  // a command's own --help
    } catch (const CLI::ParseError& e) {
        // A command's usage error shows that command's usage, not the whole program's.
        const std::vector<CLI::App*> given = app.get_subcommands();
        if (given.empty()) return UsageError(err, e.what());
        const std::string help = given.front()->help("plc2modbus");
        const auto usage = help.find("Usage: ");
        err << "plc2modbus: " << e.what() << '\n'
            << (usage == std::string::npos ? std::string()
                                           : help.substr(usage, help.find('\n', usage) + 1 - usage))
            << "Try 'plc2modbus " << given.front()->get_name()
            << " --help' for more information.\n";
        return kUsageError;
    }
    if (readCommand->parsed()) return RunRead(read, io);
    if (writeCommand->parsed()) return RunWrite(write, io);
    if (watchCommand->parsed()) return RunWatch(watch, io);
    if (serveCommand->parsed()) return RunServe(serve, io);
    if (checkCommand->parsed()) return RunCheck(check, io);
    if (importCommand->parsed()) return RunImport(import, io);
    if (exportCommand->parsed()) return RunExport(exportOptions, io);
    if (help) {
        out << kHelp;
        return kAllConverted;
    }
    if (version) {
        out << "plc2modbus " PLC2MODBUS_VERSION "\n";
        return kAllConverted;
    }
    return RunMap(map, io);
}

}  // namespace plcmodbus::cli
