#include "cli/check_rows.h"

#include <array>

#include "cli/tag_list.h"

namespace plcmodbus::cli {

namespace {

constexpr std::array<Column, 5> kCheckColumns{{
    {"line", JsonField::NumberOrNull},
    {"address"},
    {"name", JsonField::Text},
    {"finding"},
    {"detail"},
}};

}  // namespace

CheckedList CheckList(std::istream& in) {
    CheckedList list;
    TagListReader reader(in);
    TagLine line;
    while (reader.next(line)) {
        list.tags.push_back({line.number, std::string(line.item), line.tooLong});
        list.names.push_back(line.name ? std::optional<std::string>(*line.name) : std::nullopt);
    }
    list.readError = reader.failed();
    list.findings = CheckTags(list.tags);
    return list;
}

void WriteFindings(const CheckedList& list, std::ostream& out, OutputFormat format) {
    RecordWriter writer(out, format, kCheckColumns, false);
    for (const TagFinding& f : list.findings) {
        const std::string number = std::to_string(list.tags[f.tag].line);
        const std::string name = list.names[f.tag].value_or("");
        const std::array<std::string_view, 5> fields{number, list.tags[f.tag].address, name,
                                                     FindingName(f.finding), f.detail};
        writer.write(fields, std::nullopt);
    }
    writer.finish();
}

}  // namespace plcmodbus::cli
