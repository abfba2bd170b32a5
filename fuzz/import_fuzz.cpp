// Feeds arbitrary bytes to the Structured Text reader, the spreadsheet reader or the
// PLCopen reader (by the first byte, modulo 4: 2 wraps them in a project, so that the
// fuzzer reaches the variables sooner; 3 gives them as they are, encoding and all), and checks what
// every import must keep, beyond not crashing: each entry at a line of the input, and the tag list
// it writes read back by the tag-list rules as the same tags, one line each, with a type that
// parses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "import/plcopen_reader.h"
#include "import/spreadsheet_reader.h"
#include "import/st_reader.h"

namespace {

void Require(bool condition, const char* what, std::string_view input) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plcmodbus;
    using namespace plcmodbus::importing;
    if (size == 0) return 0;
    const int reader = data[0] % 4;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string project = reader == 2
                                    ? "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\">\n" +
                                          std::string(bytes) + "\n</project>"
                                    : std::string();
    const std::string_view input = reader == 2 ? std::string_view(project) : bytes;
    std::vector<Entry> entries;
    if (reader == 1) {
        auto read = ReadSpreadsheet(input);
        if (!read) return 0;
        entries = std::move(*read);
    } else if (reader >= 2) {
        auto read = ReadPlcopen(reader == 2 ? project : std::string(bytes));
        if (!read) return 0;
        entries = std::move(*read);
    } else {
        entries = ReadStructuredText(input);
    }
    std::size_t lines = 1;
    for (const char c : input) lines += c == '\n';
    std::size_t tags = 0;
    for (const Entry& e : entries) {
        Require(e.line >= 1 && e.line <= lines, "an entry names a line of the input", input);
        if (!e.tag) continue;
        ++tags;
        const Result<std::string> again = ToolLocation(e.tag->address);
        Require(again && *again == e.tag->address, "a tag's address is a location as it stands",
                input);
    }
    std::ostringstream out;
    WriteTagList(entries, out);
    std::istringstream list(out.str());
    std::string line;
    std::size_t read = 0;
    while (std::getline(list, line)) {
        if (line.starts_with("# not imported: ") || line.starts_with("# warning: ")) continue;
        ++read;
        std::size_t tabs = 0;
        for (const char c : line) tabs += c == '\t';
        Require(tabs >= 1 && tabs <= 2, "a tag is one line of two or three fields", input);
        // The item's place and type, without the engineering fields after a ';'.
        std::string_view item = std::string_view(line).substr(0, line.find('\t'));
        item = item.substr(0, item.find(';'));
        const TypedItem typed = SplitTypedItem(item);
        Require(typed.suffix && ParseTypeSuffix(*typed.suffix), "a tag's type parses", input);
    }
    Require(read == tags, "every tag is one line of the list", input);
    return 0;
}
