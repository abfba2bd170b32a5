#include "cli/options.h"

namespace plcmodbus::cli {

using report::OutputFormat;

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    if (positional) return name;
    for (std::size_t comma = name.find(','); comma != std::string::npos;
         comma = name.find(',', comma + 2))
        name.insert(comma + 1, " ");
    return name.starts_with("--") ? "    " + name : name;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    std::string opts = CLI::Formatter::make_option_opts(option);
    if (const auto excludes = opts.find(" Excludes:"); excludes != std::string::npos)
        opts.erase(excludes);
    return opts;
}

void AddInputFileOption(CLI::App& app, std::string& file, const std::string& what) {
    CLI::Option* named =
        app.add_option("-i,--input", file, "read " + what + " from FILE (- for stdin)")
            ->type_name("FILE");
    app.add_option("FILE", file, what + "; standard input when none")
        ->type_name("")
        ->excludes(named);
}

CLI::Option* AddFormatOption(CLI::App& app, OutputFormat& format) {
    return app.add_option("-f,--format", format, "tsv (the default), csv or json")
        ->transform(OneOf<OutputFormat>(
            {{"tsv", OutputFormat::Tsv}, {"csv", OutputFormat::Csv}, {"json", OutputFormat::Json}}))
        ->type_name("FORMAT");
}

}  // namespace plcmodbus::cli
