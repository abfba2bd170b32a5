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

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    if (usage_.empty()) return CLI::Formatter::make_usage(app, std::move(name));
    return "Usage: plc2modbus " + usage_ + "\n";
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    std::string opts = CLI::Formatter::make_option_opts(option);
    if (const auto excludes = opts.find(" Excludes:"); excludes != std::string::npos)
        opts.erase(excludes);
    return opts;
}

void AddInputOption(CLI::App& app, std::vector<std::string>& inputs, const std::string& what) {
    app.add_option("-i,--input", inputs, "read " + what + " from FILE (- for stdin; repeatable)")
        ->allow_extra_args(false)
        ->type_name("FILE");
}

std::vector<std::string> InputFiles::all() const {
    std::vector<std::string> files = given;
    files.insert(files.end(), named.begin(), named.end());
    if (files.empty()) files.emplace_back("-");
    return files;
}

void AddInputFiles(CLI::App& app, InputFiles& files, const std::string& what) {
    AddInputOption(app, files.named, what);
    app.add_option("FILE", files.given, what + "; standard input when none")->type_name("");
}

CLI::Option* AddFormatOption(CLI::App& app, OutputFormat& format) {
    return app.add_option("-f,--format", format, "tsv (the default), csv or json")
        ->transform(OneOf<OutputFormat>(
            {{"tsv", OutputFormat::Tsv}, {"csv", OutputFormat::Csv}, {"json", OutputFormat::Json}}))
        ->type_name("FORMAT");
}

}  // namespace plcmodbus::cli
