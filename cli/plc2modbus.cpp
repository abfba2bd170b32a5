#include "plc2modbus.h"

#include <optional>
#include <string>

#include "row_writer.h"

#ifndef PLC2MODBUS_VERSION
#define PLC2MODBUS_VERSION "unknown"
#endif

namespace plcmodbus::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: plc2modbus [--format FORMAT] [ADDRESS...]\n"
    "       plc2modbus --reverse [--format FORMAT] [ITEM...]\n"
    "Try 'plc2modbus --help' for more information.\n";

constexpr std::string_view kHelp = R"(Usage: plc2modbus [--format FORMAT] [ADDRESS...]
  or:  plc2modbus --reverse [--format FORMAT] [ITEM...]
Map PLC variable addresses in IEC 61131-3 notation (%IW0, %QX1.7, %MW10) to the
Modbus function and address under which a Modbus master reaches the same data,
or, with --reverse, Modbus addresses back to PLC addresses.

With no ADDRESS or ITEM, reads them from standard input, one per line; a
trailing CR is dropped and empty lines are skipped.

Options:
  -f, --format FORMAT  write rows as tsv (tab-separated, no header; the
                       default), csv (RFC 4180, with a header row) or json (one
                       array of objects, with the fields kind and code as well)
  -r, --reverse        read Modbus items instead of PLC addresses: a function
                       code and an address number (03:2049, the code written 3
                       or 03), or a Modicon reference of five or six digits
                       (402049)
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

Exit status:
  0  every item converted
  1  some item did not convert (its row is written all the same)
  2  the command line was not understood
  3  the output could not be written

Examples:
  plc2modbus %IW0 %QX1.7            convert two addresses
  plc2modbus -f csv < tags.txt      convert a tag list, one address a line, to CSV
  plc2modbus -r 03:2049 402050      the PLC addresses of holding registers 2049
                                    and 2050 (%QW0 and %QW2)
)";

struct Options {
    OutputFormat format = OutputFormat::Tsv;
    bool reverse = false;
    std::vector<std::string_view> items;
};

int UsageError(std::ostream& err, std::string_view problem) {
    err << "plc2modbus: " << problem << '\n' << kUsage;
    return kUsageError;
}

std::optional<int> SetFormat(Options& options, std::string_view name, std::ostream& err) {
    const auto format = ParseOutputFormat(name);
    if (!format) return UsageError(err, "unknown format '" + std::string(name) + "'");
    options.format = *format;
    return std::nullopt;
}

// Fills options from args; an exit status when the program is to stop at once.
std::optional<int> ParseArguments(const std::vector<std::string_view>& args, Options& options,
                                  std::ostream& out, std::ostream& err) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            options.items.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            out << kHelp;
            return kAllConverted;
        } else if (arg == "--version") {
            out << "plc2modbus " PLC2MODBUS_VERSION "\n";
            return kAllConverted;
        } else if (arg == "-r" || arg == "--reverse") {
            options.reverse = true;
        } else if (arg == "-f" || arg == "--format") {
            if (++i == args.size())
                return UsageError(err, "option '" + std::string(arg) + "' needs a format");
            if (auto stop = SetFormat(options, args[i], err)) return stop;
        } else if (arg.starts_with("--format=")) {
            if (auto stop = SetFormat(options, arg.substr(9), err)) return stop;
        } else {
            return UsageError(err, "unknown option '" + std::string(arg) + "'");
        }
    }
    return std::nullopt;
}

}  // namespace

int RunPlc2Modbus(const std::vector<std::string_view>& args, std::istream& in, std::ostream& out,
                  std::ostream& err) {
    Options options;
    if (auto stop = ParseArguments(args, options, out, err)) return *stop;

    RowWriter writer(out, options.format, options.reverse);
    bool allConverted = true;
    const auto convert = [&](std::string_view item) {
        const Row row = options.reverse ? ReverseRow(item) : ForwardRow(item);
        allConverted = allConverted && row.converted();
        writer.write(row);
    };

    if (!options.items.empty()) {
        for (const std::string_view item : options.items) convert(item);
    } else {
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) convert(line);
        }
    }
    writer.finish();

    if (!out) {
        err << "plc2modbus: the output could not be written\n";
        return kWriteError;
    }
    return allConverted ? kAllConverted : kSomeNotConverted;
}

}  // namespace plcmodbus::cli
