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

std::span<const Column> ColumnsFor(std::size_t lists) {
    // The rows lead with the file only when the lists are several.
    return std::span<const Column>(kCheckColumns).subspan(lists > 1 ? 0 : 1);
}

void WriteFinding(std::string_view list, const ListedTag& tag, std::string_view name,
                  const TagFinding& f, bool several, RecordWriter& writer) {
    const std::string number = std::to_string(tag.line);
    const std::array<std::string_view, 6> fields{
        list, number, tag.address, name, FindingName(f.finding), f.detail};
    writer.write(std::span(fields).subspan(several ? 0 : 1), std::nullopt);
}

}  // namespace

void WriteFindings(const CheckedList& list, std::ostream& out, OutputFormat format) {
    RecordWriter writer(out, format, ColumnsFor(list.lists.size()), false);
    for (const TagFinding& f : list.findings) {
        const ListedTag& tag = list.tags[f.tag];
        WriteFinding(list.lists[tag.list], tag, list.name(f.tag), f, list.lists.size() > 1, writer);
    }
    writer.finish();
}

std::size_t CheckAndWriteFindings(const CheckedList& list, std::ostream& out, OutputFormat format) {
    RecordWriter writer(out, format, ColumnsFor(list.lists.size()), false);
    std::size_t count = 0;
    TagChecker checker(list.lists);
    for (std::size_t i = 0; i < list.tags.size(); ++i) {
        const ListedTag& tag = list.tags[i];
        checker.add(tag, [&](TagFinding&& f) {
            WriteFinding(list.lists[tag.list], tag, list.name(i), f, list.lists.size() > 1, writer);
            ++count;
        });
    }
    writer.finish();
    return count;
}

StreamedCheck CheckAndWriteFindings(std::span<std::istream* const> inputs,
                                    std::span<const std::string> names, std::ostream& out,
                                    OutputFormat format) {
    RecordWriter writer(out, format, ColumnsFor(names.size()), false);
    StreamedCheck checked;
    TagChecker checker(names);
    for (std::size_t list = 0; list < inputs.size(); ++list) {
        TagListReader reader(*inputs[list]);
        TagLine line;
        while (reader.next(line)) {
            const ListedTag tag{line.number, std::string(line.item), line.tooLong,
                                static_cast<std::uint32_t>(list)};
            checker.add(tag, [&](TagFinding&& f) {
                WriteFinding(names[list], tag, line.name.value_or(""), f, names.size() > 1, writer);
                ++checked.findings;
            });
        }
        checked.readError = checked.readError || reader.failed();
    }
    writer.finish();
    return checked;
}

}  // namespace plcmodbus::report
