#include "cli/live_options.h"

#include <CLI/CLI.hpp>

#include "cli/options.h"

namespace plcmodbus::cli {

using report::ReadItems;

const char* const kLiveHelpFooter = R"(
TARGET is HOST[:PORT] or tcp://HOST[:PORT] for Modbus TCP (port 502 unless given;
[::1]:1502 for IPv6), rtu+tcp:// or ascii+tcp:// before it for RTU or ASCII frames
over TCP (a serial device server), tls://HOST[:PORT] for Modbus/TCP Security (port
802; the server's certificate is checked against --ca or the system's store and
the name or address dialled, and there is no way around that), udp://HOST[:PORT]
for Modbus/UDP (a read that times out is sent again, --retries times, 2 unless
told; a write only with --retry-writes, since a lost answer is no lost write),
or a serial device (/dev/ttyUSB0, COM3) for Modbus RTU, or ASCII with --framing
ascii.

Addresses take the canonical IEC form only: %QW0, %QX1.7 (bit 0 to 7), no sign,
blank or fraction, and a number inside the address's own area. Word addresses
take a type, for all with --type or one by one with a suffix (%MW10:f32): u16,
s16, hex (0x04D2), u32, s32, f32 (2 registers), u64, s64, f64 (4 registers),
string:N (N characters, 2 a register), or the IEC name (INT, REAL, LREAL,
STRING[N], ...), in any case. 32- and 64-bit values are ABCD (high word first,
high byte first) unless --byte-order or a suffix (%MW10:f32:CDAB) says CDAB,
BADC or DCBA. Bits read and write as 0 or 1 (type bool).

A device's own registers (a meter's, a drive's) are plain Modbus items, as its
register map numbers them, from 1: 03:1 (function 01 to 04 and the number) or a
reference, 400001 or 40001 (the table's digit 0, 1, 3 or 4 and the number);
holding register 1 is 0 on the wire. They take a type as an address does
(03:1:f32, 400001:u32:CDAB).

After the type, engineering fields may follow, each ;key=value:
%MW10:s16;scale=0.1;offset=-40;unit=°C;min=-20;max=80;access=ro. read and watch
show raw × scale + offset (--raw the registers' value); write takes the value in
those units, converts it back to the nearest raw value, and refuses it below min,
above max or for access=ro; deadband is for the bridge.

With no addresses they are read from standard input, one a line, as a tag list.

Columns: read and write write address, function, number (counted from 1), value
(what was read, or written, as read shows it) and error (empty when the row is
good); watch writes time (UTC, ISO 8601), address, value and error. A tag-list
line's name and comment follow, as the conversion writes them. JSON writes a
number as a number, and null for an empty field.

Exit status: 0 every row good, 1 some row failed, 2 usage error, 3 output not
written, 4 the device could not be reached at all (watch: in none of its polls),
5 internal error.)";

void AddLiveOptions(CLI::App& command, LiveOptions& options, const std::string& itemsName) {
    command
        .add_option("TARGET", options.target, "HOST[:PORT], a scheme:// target or a serial device")
        ->required()
        ->type_name("");
    command.add_option(itemsName, options.items, "the items; standard input when none")
        ->type_name("");
    AddInputOption(command, options.inputs, "a tag list");
    AddUnitOption(command, options.unit);
    AddLineSetting(command, "timeout", options.line);
    AddLineSetting(command, "drain", options.line);
    AddSerialOptions(command, options.line);
    AddLineOptions(command, options.line, false);
    AddTypeOptions(command, options.type, options.order);
    AddFormatOption(command, options.format);
    command.footer(kLiveHelpFooter);
}

void AddTypeOptions(CLI::App& command, DataType& type, ByteOrder& order) {
    const auto typeCheck = [](std::string& text) -> std::string {
        const Result<DataType> parsed = ParseDataType(text);
        if (!parsed) return parsed.error();
        return parsed->isBit() ? "--type names the type of word addresses; bits are bool" : "";
    };
    command
        .add_option_function<std::string>(
            "--type", [&type](const std::string& text) { type = *ParseDataType(text); },
            "the type of word addresses (default u16; any case, IEC names too)")
        ->check(CLI::Validator(typeCheck, ""))
        ->type_name("TYPE");
    const auto orderCheck = [](std::string& text) -> std::string {
        return ParseByteOrder(text) ? "" : "'" + text + "' is not ABCD, CDAB, BADC or DCBA";
    };
    auto* byteOrder =
        command
            .add_option_function<std::string>(
                "--byte-order",
                [&order](const std::string& text) { order = *ParseByteOrder(text); },
                "the order of 32- and 64-bit values: ABCD (the default), CDAB, BADC or DCBA; "
                "not with --word-order")
            ->check(CLI::Validator(orderCheck, ""))
            ->type_name("ORDER");
    command.add_option("--word-order", order, "big (ABCD, the default) or little (CDAB)")
        ->transform(OneOf<ByteOrder>({{"big", ByteOrder::ABCD}, {"little", ByteOrder::CDAB}}))
        ->type_name("ORDER")
        ->excludes(byteOrder);
}

std::optional<LiveSetup> PrepareLive(const LiveOptions& options, const Io& io) {
    auto target = ParseTargetArgument(options.target, options.line.serial);
    if (!target) {
        io.err << "plc2modbus: " << target.error() << '\n';
        return std::nullopt;
    }
    if (const Result<void> line = CheckLineOptions(options.line, *target, false); !line) {
        io.err << "plc2modbus: " << line.error() << '\n';
        return std::nullopt;
    }
    auto listed = ReadItems(options.items, options.inputs, io.in);
    if (!listed) {
        io.err << "plc2modbus: " << listed.error() << '\n';
        return std::nullopt;
    }
    return LiveSetup{std::move(*target), std::move(*listed)};
}

wire::Link OpenLink(const LiveOptions& options, const protocol::Target& target, const Io& io) {
    using std::chrono::milliseconds;
    std::optional<milliseconds> drain;
    if (options.line.drainMs) drain = milliseconds(*options.line.drainMs);
    return wire::Link(target, options.unit, milliseconds(options.line.timeoutMs), drain,
                      LinkOptionsFor(options.line, io));
}

void ReportUnreachable(const wire::Link& link, const std::string& reason, const Io& io) {
    const std::string hint = link.hint();
    io.err << "plc2modbus: " << protocol::Describe(link.target()) << ": " << reason
           << (hint.empty() ? "" : "; " + hint) << '\n';
}

std::vector<std::string_view> ItemTexts(const std::vector<report::ListedItem>& items) {
    std::vector<std::string_view> texts;
    texts.reserve(items.size());
    for (const report::ListedItem& item : items) texts.push_back(item.text);
    return texts;
}

}  // namespace plcmodbus::cli
