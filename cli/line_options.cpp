#include "cli/line_options.h"

#include <CLI/CLI.hpp>

#include <filesystem>

#include "cli/options.h"
#include "protocol/trace.h"
#include "report/timestamp.h"
#include "wire/tls.h"

namespace plcmodbus::cli {

namespace {

// The check of a line setting's text, by the table.
CLI::Validator ByTable(std::string_view name) {
    const protocol::LineSetting* setting = protocol::FindLineSetting(name);
    return CLI::Validator(
        [setting](std::string& value) -> std::string {
            protocol::LineSettings scratch;
            const Result<void> set = setting->set(scratch, value);
            return set ? "" : set.error();
        },
        "");
}

}  // namespace

void AddLineSetting(CLI::App& command, std::string_view name, protocol::LineSettings& settings,
                    std::string_view help) {
    const protocol::LineSetting* setting = protocol::FindLineSetting(name);
    if (!setting) return;  // every caller names one of the table's
    const std::string option = "--" + std::string(setting->name);
    const std::string text(help.empty() ? setting->help : help);
    if (setting->valueName.empty()) {
        command.add_flag_callback(
            option, [setting, &settings] { (void)setting->set(settings, "true"); }, text);
        return;
    }
    command
        .add_option_function<std::string>(
            option,
            [setting, &settings](const std::string& value) {
                (void)setting->set(settings, value);  // checked before, below
            },
            text)
        ->check(ByTable(setting->name))
        ->type_name(std::string(setting->valueName));
}

template <typename Into>
void AddTimeoutOption(CLI::App& command, Into& ms, const std::string& help) {
    command.add_option("--timeout", ms, help)->check(ByTable("timeout"))->type_name("MS");
}
template void AddTimeoutOption<int>(CLI::App&, int&, const std::string&);
template void AddTimeoutOption<std::optional<int>>(CLI::App&, std::optional<int>&,
                                                   const std::string&);

template <typename Into>
void AddUnitOption(CLI::App& command, Into& unit, const std::string& help) {
    command.add_option("--unit", unit, help)
        ->check(CLI::Range(0, 255).description(""))
        ->type_name("N");
}
template void AddUnitOption<int>(CLI::App&, int&, const std::string&);
template void AddUnitOption<std::optional<int>>(CLI::App&, std::optional<int>&, const std::string&);

void AddSerialOptions(CLI::App& command, protocol::LineSettings& settings) {
    for (const char* name : {"baud", "parity", "data-bits", "stop-bits"})
        AddLineSetting(command, name, settings);
}

void AddFramingOption(CLI::App& command, protocol::LineSettings& settings) {
    AddLineSetting(command, "framing", settings);
}

void AddLineOptions(CLI::App& command, LineOptions& options, bool server) {
    AddFramingOption(command, options);
    AddLineSetting(
        command, "ca", options,
        server ? "tls://: serve only clients with a certificate from this CA (PEM)" : "");
    AddLineSetting(command, "cert", options,
                   server ? "tls://: the server's certificate (PEM)" : "");
    AddLineSetting(command, "key", options);
    command.add_flag("--trace", options.trace,
                     "every frame sent and received on standard error, with what it means");
    if (server) return;
    for (const char* name :
         {"rs485", "rts", "rts-delay", "echo", "pause", "connect-delay", "retries", "retry-writes"})
        AddLineSetting(command, name, options);
}

Result<protocol::Target> ParseTargetArgument(const std::string& text,
                                             const protocol::SerialTarget& serial) {
    std::error_code ignored;
    if (text.find_first_of(":/\\") == std::string::npos && !text.empty() &&
        std::filesystem::exists(text, ignored))
        return protocol::ParseTarget("./" + text, serial);
    return protocol::ParseTarget(text, serial);
}

Result<void> CheckLineOptions(const LineOptions& options, const protocol::Target& target,
                              bool server) {
    if (auto checked = protocol::CheckLineSettings(options, target, server); !checked)
        return checked;
    // A --ca or --cert that cannot be used is a usage error, not a device not reached.
    return wire::CheckTlsFiles(options.tls);
}

std::string TraceLine(const wire::FrameEvent& event, bool request) {
    return report::Timestamp(std::chrono::system_clock::now()) + (event.sent ? " > " : " < ") +
           protocol::TraceText(event.format,
                               request ? protocol::Direction::Request : protocol::Direction::Answer,
                               event.bytes);
}

wire::LinkOptions LinkOptionsFor(const LineOptions& options, const Io& io) {
    wire::LinkOptions link = wire::LinkOptionsOf(options);
    if (options.trace) {
        std::ostream* err = &io.err;
        link.trace = [err](const wire::FrameEvent& event) {
            *err << TraceLine(event, event.sent) << '\n' << std::flush;
        };
    }
    return link;
}

}  // namespace plcmodbus::cli
