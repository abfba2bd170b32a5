#include "report/check_rows.h"

#include <array>

#include "report/tag_list.h"

namespace plcmodbus::report {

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
    CheckedList list = ReadListed(in);
    list.findings = CheckTags(list.tags);
    return list;
}

CheckedList ReadListed(std::istream& in) {
    CheckedList list;
    TagListReader reader(in);
    TagLine line;
    while (reader.next(line)) {
        list.tags.push_back({line.number, std::string(line.item), line.tooLong});
        if (line.name) list.nameText += *line.name;
        list.nameEnds.push_back(list.nameText.size());
    }
    list.readError = reader.failed();
    return list;
}

namespace {

void WriteFinding(const CheckedList& list, const TagFinding& f, RecordWriter& writer) {
    const std::string number = std::to_string(list.tags[f.tag].line);
    const std::array<std::string_view, 5> fields{number, list.tags[f.tag].address, list.name(f.tag),
                                                 FindingName(f.finding), f.detail};
    writer.write(fields, std::nullopt);
}

}  // namespace

void WriteFindings(const CheckedList& list, std::ostream& out, OutputFormat format) {
    RecordWriter writer(out, format, kCheckColumns, false);
    for (const TagFinding& f : list.findings) WriteFinding(list, f, writer);
    writer.finish();
}

std::size_t CheckAndWriteFindings(const CheckedList& list, std::ostream& out, OutputFormat format) {
    RecordWriter writer(out, format, kCheckColumns, false);
    std::size_t count = 0;
    ForEachFinding(list.tags, [&](TagFinding&& f) {
        WriteFinding(list, f, writer);
        ++count;
    });
    writer.finish();
    return count;
}

}  // namespace plcmodbus::report
