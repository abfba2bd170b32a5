#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <string>

namespace plcmodbus::cli {

void AddFormatOption(CLI::App& app, OutputFormat& format) {
    // The name becomes the enum's number, which CLI11 then stores.
    const CLI::Validator byName(
        [](std::string& value) -> std::string {
            const auto parsed = ParseOutputFormat(value);
            if (!parsed) return "unknown format '" + value + "' (tsv, csv or json)";
            value = std::to_string(static_cast<int>(*parsed));
            return {};
        },
        "FORMAT");
    app.add_option("-f,--format", format, "tsv, csv or json")->transform(byName);
}

}  // namespace plcmodbus::cli
