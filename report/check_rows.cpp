#include "report/check_rows.h"

#include <array>

#include "report/tag_list.h"

namespace plcmodbus::report {

namespace {

constexpr std::array<Column, 6> kCheckColumns{{
    {"file"},
    {"line", JsonField::NumberOrNull},
    {"address"},
    {"name", JsonField::Text},
    {"finding"},
    {"detail"},
}};

}  // namespace

CheckedList CheckList(std::istream& in) {
    CheckedList list = ReadListed(in);
    Check(list);
    return list;
}

void Check(CheckedList& list) { list.findings = CheckTags(list.tags, list.lists); }

CheckedList ReadListed(std::istream& in) {
    CheckedList list;
    ReadMoreListed(list, in, {});
    return list;
}

void StartListed(CheckedList& list, std::string name) { list.lists.push_back(std::move(name)); }

void AddListed(CheckedList& list, std::size_t line, std::string address, std::string_view name) {
    const auto index = static_cast<std::uint32_t>(list.lists.size() - 1);
    list.tags.push_back({line, std::move(address), false, index});
    list.nameText += name;
    list.nameEnds.push_back(list.nameText.size());
}

void ReadMoreListed(CheckedList& list, std::istream& in, std::string name) {
    StartListed(list, std::move(name));
    TagListReader reader(in);
    TagLine line;
    while (reader.next(line)) {
        AddListed(list, line.number, std::string(line.item), line.name.value_or(""));
        list.tags.back().unread = line.tooLong;
    }
    list.readError = list.readError || reader.failed();
}

namespace {

// The rows lead with the file only when the lists are several.
std::size_t FirstColumn(const CheckedList& list) { return list.lists.size() > 1 ? 0 : 1; }

std::span<const Column> ColumnsFor(const CheckedList& list) {
    return std::span<const Column>(kCheckColumns).subspan(FirstColumn(list));
}

void WriteFinding(const CheckedList& list, const TagFinding& f, RecordWriter& writer) {
    const ListedTag& tag = list.tags[f.tag];
    const std::string number = std::to_string(tag.line);
    const std::array<std::string_view, 6> fields{
        list.lists[tag.list],   number,  tag.address, list.name(f.tag),
        FindingName(f.finding), f.detail};
    writer.write(std::span(fields).subspan(FirstColumn(list)), std::nullopt);
}

}  // namespace

void WriteFindings(const CheckedList& list, std::ostream& out, OutputFormat format) {
    RecordWriter writer(out, format, ColumnsFor(list), false);
    for (const TagFinding& f : list.findings) WriteFinding(list, f, writer);
    writer.finish();
}

std::size_t CheckAndWriteFindings(const CheckedList& list, std::ostream& out, OutputFormat format) {
    RecordWriter writer(out, format, ColumnsFor(list), false);
    std::size_t count = 0;
    ForEachFinding(
        list.tags,
        [&](TagFinding&& f) {
            WriteFinding(list, f, writer);
            ++count;
        },
        list.lists);
    writer.finish();
    return count;
}

}  // namespace plcmodbus::report
