#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <map>

namespace plcmodbus::cli {

void AddFormatOption(CLI::App& app, OutputFormat& format) {
    static const std::map<std::string, OutputFormat> kFormats{
        {"tsv", OutputFormat::Tsv}, {"csv", OutputFormat::Csv}, {"json", OutputFormat::Json}};
    app.add_option("-f,--format", format, "tsv, csv or json")
        ->transform(CLI::CheckedTransformer(kFormats));
}

}  // namespace plcmodbus::cli
