// Writes conversion rows (forward and reverse) as TSV, CSV or a JSON array.
#pragma once

#include <ostream>

#include "cli/record_writer.h"
#include "cli/row.h"

namespace plcmodbus::cli {

class RowWriter {
public:
    // reverse: the rows carry their Modbus item in a first column.
    RowWriter(std::ostream& out, OutputFormat format, bool reverse);

    void write(const Row& row);
    // Closes the JSON array; call once after the last row.
    void finish() { records_.finish(); }

private:
    bool reverse_;
    RecordWriter records_;
};

}  // namespace plcmodbus::cli
