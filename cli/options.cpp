#include "cli/options.h"

namespace plcmodbus::cli {

void AddFormatOption(CLI::App& app, OutputFormat& format) {
    app.add_option("-f,--format", format, "tsv (the default), csv or json")
        ->transform(OneOf<OutputFormat>(
            {{"tsv", OutputFormat::Tsv}, {"csv", OutputFormat::Csv}, {"json", OutputFormat::Json}}))
        ->type_name("FORMAT");
}

}  // namespace plcmodbus::cli
