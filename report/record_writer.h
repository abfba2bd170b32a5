// Writes records, one at a time, as TSV, CSV or a JSON array: the one place that knows the
// three formats and the tag-list name column they share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "convert/text_rules.h"
#include "report/text_io.h"

namespace plcmodbus::report {

enum class OutputFormat { Tsv, Csv, Json };

// How a field is written in JSON; TSV and CSV write every field as text.
enum class JsonField {
    Text,          // a string
    TextOrNull,    // a string, or null when empty
    NumberOrNull,  // the text as it is (it is a JSON number), or null when empty
};

struct Column {
    std::string_view name;
    JsonField json = JsonField::TextOrNull;
    bool jsonOnly = false;  // left out of TSV and CSV
};

class RecordWriter {
public:
    // Writes the CSV header or opens the JSON array. The columns must outlive the writer.
    // nameColumn: the records carry a tag-list line's name after their fields (see write).
    RecordWriter(TextSink out, OutputFormat format, std::span<const Column> columns,
                 bool nameColumn = true);

    // One field per column. name: a tag-list line's own data; TSV writes it after the
    // fields as it stands; CSV splits it at its first tab into the last columns "name" and
    // "comment" (empty when there is none), JSON into the fields "name" and "comment" of
    // the records that have them.
    // columns: this record's own, when it has more than the writer's (its header stays).
    void write(std::span<const std::string_view> fields, std::optional<std::string_view> name,
               std::span<const Column> columns = {});
    // Closes the JSON array; call once after the last record.
    void finish();
    // Hands what is written so far to the stream's reader (a pipe that watches).
    void flush() { out_.flush(); }
    bool isJson() const { return format_ == OutputFormat::Json; }

private:
    TextSink out_;
    OutputFormat format_;
    std::span<const Column> columns_;
    bool nameColumn_;
    bool firstRecord_ = true;
    std::string buffer_;  // one record, reused so a long stream does not allocate per line
};

// A tag-list line's own data: the name, then after a tab the comment.
struct NameAndComment {
    std::string_view name;
    std::optional<std::string_view> comment;
};
NameAndComment SplitNameAndComment(std::string_view data);

// Length of the well-formed UTF-8 sequence at the start of s (not empty), or 0.
using text::Utf8SequenceLength;

// Field encodings, exposed for the tests.
void AppendTsvField(std::string& out, std::string_view field);
void AppendCsvField(std::string& out, std::string_view field);
void AppendJsonString(std::string& out, std::string_view text);
// The text as a JSON string, quotes included; its escapes are TOML's and YAML's too.
std::string JsonString(std::string_view text);

}  // namespace plcmodbus::report
