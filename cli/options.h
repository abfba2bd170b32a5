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

// -i/--input FILE, repeatable, '-' for standard input: how every command that reads a tag
// list names it besides its positionals.
void AddInputOption(CLI::App& app, std::vector<std::string>& inputs, const std::string& what);

// The files of a command whose positionals are files too: FILE... and -i FILE...
struct InputFiles {
    std::vector<std::string> given;  // the positionals
    std::vector<std::string> named;  // -i/--input
    // Every file, the positionals first; standard input ("-") when there is none.
    std::vector<std::string> all() const;
};
void AddInputFiles(CLI::App& app, InputFiles& files, const std::string& what);

// Writes every command's options as the main help does: "-f, --format FORMAT", and a long
// option without a short one indented to line up ("    --unit N").
// A command's usage line is the one its table entry gives (`usage`, after "plc2modbus ").
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(std::string usage = {}) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_option_name(const CLI::Option* option, bool positional) const override;
    // Without CLI11's "Excludes: ..." after the value's name: the option's text says it.
    std::string make_option_opts(const CLI::Option* option) const override;

private:
    std::string usage_;
};

}  // namespace plcmodbus::cli
