// A tag list checked, and its findings as rows: what plc2modbus check writes, and what
// the page shows for a pasted list.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/record_writer.h"
#include "convert/tag_check.h"

namespace plcmodbus::cli {

struct CheckedList {
    std::vector<ListedTag> tags;
    std::vector<std::optional<std::string>> names;  // per tag: the rest of its line
    std::vector<TagFinding> findings;
    bool readError = false;
};

// Reads a tag list by the tag-list rules and checks it.
CheckedList CheckList(std::istream& in);

// One row per finding: line, address, name, finding, detail.
void WriteFindings(const CheckedList& list, std::ostream& out, OutputFormat format);

}  // namespace plcmodbus::cli
