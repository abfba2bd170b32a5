#include "cli/help_text.h"

#include <algorithm>
#include <vector>

#include "cli/commands.h"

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
  4  the device was not reached: (read, write, identify, scan) at all; (watch,
     which keeps trying) in none of its polls; (serve, gateway) the
     port or the serial line could not be opened; (sniff) the source could not
     be opened
  5  an internal error: the system refused what it always gives (a pipe, the
     stop signals)

)";

constexpr Example kMapExamples[] = {
    {"plc2modbus %IW0 %QX1.7", "convert two addresses"},
    {"plc2modbus -f csv -i tags.txt", "convert a tag list to CSV"},
    {"plc2modbus -r 03:2049 402050",
     "the PLC addresses of holding registers 2049 and 2050 (%QW0 and %QW2)"},
};

}  // namespace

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

}  // namespace

std::string MainHelp() {
    std::vector<Example> examples(std::begin(kMapExamples), std::end(kMapExamples));
    for (const Command& command : Commands())
        if (!command.examples.empty()) examples.push_back(command.examples.front());
    return UsageLines() + std::string(kAbout) + '\n' + CommandList() + '\n' +
           std::string(kOptionsAndMore) + ExampleLines(examples);
}

}  // namespace plcmodbus::cli
