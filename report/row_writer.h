// Writes conversion rows (forward and reverse) as TSV, CSV or a JSON array.
#pragma once

#include <optional>
#include <vector>

#include "report/record_writer.h"
#include "report/row.h"

namespace plcmodbus::report {

class RowWriter {
public:
    // reverse: the rows carry their Modbus item in a first column.
    RowWriter(TextSink out, OutputFormat format, bool reverse);

    // The first row decides the columns: when it names a type, every row carries the
    // columns type and registers (a row without a type its address's default); otherwise
    // only the rows that name one do, after the columns of the others. CSV, whose columns
    // are fixed by its header, has them from the start, empty where a row has no type.
    void write(const Row& row);
    // Closes the JSON array; call once after the last row.
    void finish();

private:
    RecordWriter& records(bool typed);
    bool fixedTypeColumns() const;

    TextSink out_;
    OutputFormat format_;
    bool reverse_;
    bool typed_ = false;
    std::vector<Column> plain_, withTypes_;
    std::optional<RecordWriter> records_;  // made at the first row, which decides its header
};

// The text columns of a row as every format writes them: address, function, number, the
// address on the wire and the Modicon reference (both empty unless the number is whole and
// reached by a request).
struct RowColumns {
    std::string address, function, number, pdu, reference;
};
RowColumns ColumnTexts(const Row& row);

// Writes one row per item of a tag list (the tag-list rules of TagListReader), forward
// or reverse; a line too long to read gets an error row and a message on `err`. True when every
// item converted; `readError` tells whether the input ended on a read error.
bool WriteTagListRows(TextSource in, RowWriter& writer, bool reverse, bool& readError,
                      TextSink err);

}  // namespace plcmodbus::report
