// Options that several commands share, bound to a CLI11 app the same way everywhere.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "report/record_writer.h"

namespace plcmodbus::cli {

// A validator for an option that takes one of a few names: it hands CLI11 the value the
// name stands for, and answers anything else with the names there are.
template <typename T>
CLI::Validator OneOf(std::vector<std::pair<std::string, T>> names) {
    std::string list;
    for (const auto& entry : names) list += (list.empty() ? "" : ", ") + entry.first;
    return CLI::Validator(
        [names, list](std::string& value) -> std::string {
            for (const auto& [name, meaning] : names) {
                if (name != value) continue;
                if constexpr (std::is_enum_v<T>) {
                    value = std::to_string(static_cast<int>(meaning));
                } else {
                    value = std::string(1, meaning);
                }
                return {};
            }
            return "'" + value + "' is none of " + list;
        },
        "");
}

// -f, --format tsv|csv|json
CLI::Option* AddFormatOption(CLI::App& app, report::OutputFormat& format);

// The one input of a command that reads one list: a positional FILE, or -i/--input FILE
// as the conversion and the live commands name theirs; standard input when neither, or '-'.
void AddInputFileOption(CLI::App& app, std::string& file, const std::string& what);

// Writes every command's options as the main help does: "-f, --format FORMAT", and a long
// option without a short one indented to line up ("    --unit N").
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override;
    // Without CLI11's "Excludes: ..." after the value's name: the option's text says it.
    std::string make_option_opts(const CLI::Option* option) const override;
};

}  // namespace plcmodbus::cli
