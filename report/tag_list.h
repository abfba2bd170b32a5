// Tag lists as engineers keep them: one item a line, optionally followed by a tab and the
// line's own data (a tag name, a comment). Every command that reads a list reads it here.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/result.h"
#include "convert/text_rules.h"
#include "report/text_io.h"

namespace plcmodbus::report {

// The longest line a tag list may have. A longer one is not kept: its TagLine says so, and
// the reading goes on with the next line, so that no input can take unbounded memory.
using text::kLongestTagLine;

struct TagLine {
    std::size_t number = 0;  // counts every line of its input, blank and comment lines too
    std::string_view item;   // the text before the first tab
    std::optional<std::string_view> name;  // everything after the first tab, as it stands
    bool tooLong = false;                  // longer than kLongestTagLine: no item, no name
};

// "line N is longer than 65536 bytes", for the messages about such a line.
std::string TooLongText(std::size_t number);

// Splits one line (without its LF): a trailing CR is dropped, then the item ends at the
// first tab. Nothing for an empty line or one that starts with '#'.
std::optional<TagLine> SplitTagLine(std::string_view line, std::size_t number);

// Reads the lines of one input in turn, dropping a UTF-8 byte order mark at its start.
// The views of a TagLine stay valid until the next call of next().
class TagListReader {
public:
    explicit TagListReader(TextSource in) : in_(in) {}

    // The next line that carries an item, or is too long; false at the end of the input.
    bool next(TagLine& line);
    // True when the input ended on a read error rather than at its end.
    bool failed() const { return in_.failed(); }

private:
    // The next line without its LF into buffer_, at most kLongestTagLine bytes of it;
    // false at the end of the input.
    bool readLine(bool& tooLong);

    TextSource in_;
    std::string buffer_;
    std::vector<char> block_ = std::vector<char>(kBlock);
    std::size_t begin_ = 0, end_ = 0;
    std::size_t number_ = 0;
    static constexpr std::size_t kBlock = 64 * 1024;
};

// The inputs to read: those named by --input, or standard input ("-") when there are
// neither items on the command line nor inputs named.
std::vector<std::string> InputNames(bool haveItems, const std::vector<std::string>& inputs);

// The inputs named by --input, in order, opened before anything is read: "-" is `stdin`.
// An input that cannot be read is a failure naming it.
struct OpenedInputs {
    std::vector<std::unique_ptr<std::istream>> files;  // owns the opened files
    std::vector<std::istream*> streams;                // every input, in order
    std::vector<std::string> names;  // each as a message names it: "(stdin)" for "-"
};
Result<OpenedInputs> OpenInputs(const std::vector<std::string>& names, std::istream& stdinStream);

// An item that owns its text, for commands that keep their items for the whole run.
struct ListedItem {
    std::string text;
    std::optional<std::string> name;
};

// The items given on the command line, then those of the --input lists; standard input
// when there are neither.
// An input that cannot be opened or read, or a line too long, is a failure.
Result<std::vector<ListedItem>> ReadItems(const std::vector<std::string>& args,
                                          const std::vector<std::string>& inputs,
                                          std::istream& stdinStream);

}  // namespace plcmodbus::report
