// The located variables of a spreadsheet export: comma-, semicolon- or tab-separated values
// with RFC 4180 quoting and a header row, a UTF-8 byte order mark and CRLF line ends allowed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/imported.h"

namespace plcmodbus::importing {

// The columns to read, each a header (any case) or a 1-based column number; an empty one
// is found by its header: name (tag, symbol, variable), address (location), type (data
// type), comment (description). Name and address must be found; type and comment may not
// be there.
struct SpreadsheetColumns {
    std::string name, address, type, comment;
    char delimiter = 0;  // ',', ';' or '\t'; 0: the one that splits the first rows as the header
};

// "," or "comma", ";" or "semicolon", a tab, "\t" or "tab".
Result<char> ParseDelimiter(std::string_view text);

// NAME=COLUMN,...: "name=Symbol,address=3"; the columns not given are found by header.
Result<SpreadsheetColumns> ParseColumnChoice(std::string_view text);

// The rows after the header as entries, each at the line its record starts on. An address
// may leave out its '%' (MW100); a row without a type takes its address's own (u16, bool).
// A quote never closed is an entry that says so, and nothing after it is read.
Result<void> ReadSpreadsheet(std::string_view text, const SpreadsheetColumns& columns,
                             const EntrySink& sink);
Result<std::vector<Entry>> ReadSpreadsheet(std::string_view text,
                                           const SpreadsheetColumns& columns = {});

}  // namespace plcmodbus::importing
