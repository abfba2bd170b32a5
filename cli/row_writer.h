// Writes rows as TSV, CSV or a JSON array, one row at a time.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/row.h"

namespace plcmodbus::cli {

enum class OutputFormat { Tsv, Csv, Json };

std::optional<OutputFormat> ParseOutputFormat(std::string_view name);

class RowWriter {
public:
    // Writes the CSV header or opens the JSON array. reverse: the rows carry their
    // Modbus item in a first column.
    RowWriter(std::ostream& out, OutputFormat format, bool reverse);

    void write(const Row& row);
    // Closes the JSON array; call once after the last row.
    void finish();

private:
    void writeHeader();
    void writeDelimited(const Row& row, char separator);
    void writeJson(const Row& row);

    std::ostream& out_;
    OutputFormat format_;
    bool reverse_;
    bool firstRow_ = true;
    std::string buffer_;  // one row, reused so a long stream does not allocate per line
};

// Field encodings, exposed for the tests.
void AppendTsvField(std::string& out, std::string_view field);
void AppendCsvField(std::string& out, std::string_view field);
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace plcmodbus::cli
