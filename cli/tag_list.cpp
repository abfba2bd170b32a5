#include "cli/tag_list.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace plcmodbus::cli {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::optional<TagLine> SplitTagLine(std::string_view line, std::size_t number) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    TagLine tag{number, line, std::nullopt};
    if (const auto tab = line.find('\t'); tab != std::string_view::npos) {
        tag.item = line.substr(0, tab);
        tag.name = line.substr(tab + 1);
    }
    return tag;
}

bool TagListReader::next(TagLine& line) {
    while (std::getline(in_, buffer_)) {
        std::string_view text = buffer_;
        if (++number_ == 1 && text.starts_with(kByteOrderMark)) text.remove_prefix(3);
        if (auto tag = SplitTagLine(text, number_)) {
            line = *tag;
            return true;
        }
    }
    return false;
}

std::vector<std::string> InputNames(bool haveItems, const std::vector<std::string>& inputs) {
    if (haveItems || !inputs.empty()) return inputs;
    return {"-"};
}

OpenedInputs OpenInputs(const std::vector<std::string>& names, std::istream& stdinStream) {
    OpenedInputs inputs;
    for (const std::string& name : names) {
        if (name == "-") {
            inputs.streams.push_back(&stdinStream);
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(name, ec)) {
            inputs.error = "cannot read '" + name + "': " + std::strerror(EISDIR);
            return inputs;
        }
        auto file = std::make_unique<std::ifstream>(name, std::ios::binary);
        if (!*file) {
            inputs.error = "cannot read '" + name + "': " + std::strerror(errno);
            return inputs;
        }
        inputs.streams.push_back(file.get());
        inputs.files.push_back(std::move(file));
    }
    return inputs;
}

ListedItems ReadItems(const std::vector<std::string>& args, const std::vector<std::string>& inputs,
                      std::istream& stdinStream) {
    ListedItems listed;
    for (const std::string& arg : args) listed.items.push_back({arg, std::nullopt});
    const OpenedInputs opened = OpenInputs(InputNames(!args.empty(), inputs), stdinStream);
    if (!opened.error.empty()) return {{}, opened.error};
    for (std::istream* stream : opened.streams) {
        TagListReader reader(*stream);
        TagLine line;
        while (reader.next(line)) {
            listed.items.push_back(
                {std::string(line.item),
                 line.name ? std::optional<std::string>(*line.name) : std::nullopt});
        }
        if (reader.failed()) return {{}, "an input could not be read to its end"};
    }
    return listed;
}

}  // namespace plcmodbus::cli
