// A tag list checked, and its findings as rows: what plc2modbus check writes, and what
// the page shows for a pasted list.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/tag_check.h"
#include "report/record_writer.h"

namespace plcmodbus::report {

struct CheckedList {
    std::vector<ListedTag> tags;
    std::vector<TagFinding> findings;
    bool readError = false;
    std::vector<std::string> lists;  // the names of the lists read, in order

    // The rest of a tag's line (its name), empty when it has none.
    std::string_view name(std::size_t tag) const {
        const std::size_t from = tag == 0 ? 0 : nameEnds[tag - 1];
        return std::string_view(nameText).substr(from, nameEnds[tag] - from);
    }
    // Every tag's name, one after the other: one allocation for a list of millions.
    std::string nameText;
    std::vector<std::size_t> nameEnds;
};

// Reads a tag list by the tag-list rules and checks it.
CheckedList CheckList(TextSource in);
// Only reads it: no findings yet.
CheckedList ReadListed(TextSource in);
// Reads one more list, named `name`, onto `list`: several lists are checked as one, and
// their rows begin with the name of the list.
void ReadMoreListed(CheckedList& list, TextSource in, std::string name);
// Tags handed on one by one, as an import makes them: StartListed begins a list named
// `name`, AddListed adds a tag to it, at the line that declares it.
void StartListed(CheckedList& list, std::string name);
void AddListed(CheckedList& list, std::size_t line, std::string address, std::string_view name);
// The findings of the lists read.
void Check(CheckedList& list);

// One row per finding of a list read without its findings (line, address, name, finding,
// detail; after file, when the lists are several), each written as soon as it is found and
// never kept; the count of findings.
std::size_t CheckAndWriteFindings(const CheckedList& list, TextSink out, OutputFormat format);

// The same rows for lists read one after the other, named `names`: each tag's findings are
// written as soon as its line is read, and no tag is kept, so that a list of any length is
// checked in memory bounded by the tables.
struct StreamedCheck {
    std::size_t findings = 0;
    bool readError = false;  // an input could not be read to its end
};
StreamedCheck CheckAndWriteFindings(std::span<std::istream* const> inputs,
                                    std::span<const std::string> names, TextSink out,
                                    OutputFormat format);

}  // namespace plcmodbus::report
