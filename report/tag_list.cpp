#include "report/tag_list.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace plcmodbus::report {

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

std::string TooLongText(std::size_t number) {
    return "line " + std::to_string(number) + " is longer than " + std::to_string(kLongestTagLine) +
           " bytes";
}

bool TagListReader::readLine(bool& tooLong) {
    buffer_.clear();
    tooLong = false;
    bool any = false;
    for (;;) {
        if (begin_ == end_) {
            begin_ = 0;
            end_ = in_.read(block_.data(), block_.size());
            if (end_ == 0) return any;
        }
        any = true;
        const char* from = block_.data() + begin_;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
        const std::size_t length = lf ? static_cast<std::size_t>(lf - from) : end_ - begin_;
        if (!tooLong && buffer_.size() + length > kLongestTagLine) {
            tooLong = true;
            buffer_.clear();
        }
        if (!tooLong) buffer_.append(from, length);
        begin_ += length;
        if (lf) {
            ++begin_;
            return true;
        }
    }
}

bool TagListReader::next(TagLine& line) {
    bool tooLong = false;
    while (readLine(tooLong)) {
        ++number_;
        if (tooLong) {
            line = TagLine{number_, {}, std::nullopt, true};
            return true;
        }
        std::string_view text = buffer_;
        if (number_ == 1 && text.starts_with(kByteOrderMark)) text.remove_prefix(3);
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

Result<OpenedInputs> OpenInputs(const std::vector<std::string>& names, std::istream& stdinStream) {
    OpenedInputs inputs;
    for (const std::string& name : names) {
        if (name == "-") {
            inputs.streams.push_back(&stdinStream);
            inputs.names.emplace_back("(stdin)");
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(name, ec)) {
            return Failure{"cannot read '" + name + "': " + std::strerror(EISDIR)};
        }
        auto file = std::make_unique<std::ifstream>(name, std::ios::binary);
        if (!*file) {
            return Failure{"cannot read '" + name + "': " + std::strerror(errno)};
        }
        inputs.streams.push_back(file.get());
        inputs.files.push_back(std::move(file));
        inputs.names.push_back(name);
    }
    return inputs;
}

Result<std::vector<ListedItem>> ReadItems(const std::vector<std::string>& args,
                                          const std::vector<std::string>& inputs,
                                          std::istream& stdinStream) {
    std::vector<ListedItem> items;
    for (const std::string& arg : args) items.push_back({arg, std::nullopt});
    const Result<OpenedInputs> opened = OpenInputs(InputNames(!args.empty(), inputs), stdinStream);
    if (!opened) return Failure{opened.error()};
    for (std::istream* stream : opened->streams) {
        TagListReader reader(*stream);
        TagLine line;
        while (reader.next(line)) {
            if (line.tooLong) return Failure{TooLongText(line.number)};
            items.push_back({std::string(line.item),
                             line.name ? std::optional<std::string>(*line.name) : std::nullopt});
        }
        if (reader.failed()) return Failure{"an input could not be read to its end"};
    }
    return items;
}

}  // namespace plcmodbus::report
