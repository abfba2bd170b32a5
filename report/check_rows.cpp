#include "report/check_rows.h"

#include <array>

#include "protocol/value.h"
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

CheckedList CheckList(TextSource in) {
    CheckedList list = ReadListed(in);
    Check(list);
    return list;
}

void Check(CheckedList& list) { list.findings = CheckTags(list.tags, list.lists); }

CheckedList ReadListed(TextSource in) {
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

void ReadMoreListed(CheckedList& list, TextSource in, std::string name) {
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
std::size_t FirstColumn(std::size_t lists) { return lists > 1 ? 0 : 1; }

// The check's rows as the tags come: each tag checked, and its findings written at once.
class FindingRows {
public:
    FindingRows(std::span<const std::string> lists, TextSink out, OutputFormat format)
        : lists_(lists),
          writer_(out, format,
                  std::span<const Column>(kCheckColumns).subspan(FirstColumn(lists.size())), false),
          checker_(lists) {}

    void add(const ListedTag& tag, std::string_view name) {
        const auto write = [&](Finding finding, std::string_view detail) {
            const std::string number = std::to_string(tag.line);
            const std::array<std::string_view, 6> fields{
                lists_[tag.list], number, tag.address, name, FindingName(finding), detail};
            writer_.write(std::span(fields).subspan(FirstColumn(lists_.size())), std::nullopt);
            ++count_;
        };
        bool typed = true;
        checker_.add(tag, [&](TagFinding&& f) {
            typed = typed && f.finding != Finding::BadType && f.finding != Finding::NotAnAddress;
            write(f.finding, f.detail);
        });
        // The engineering fields, for a tag whose type is known.
        const std::size_t fields = tag.address.find(';');
        if (typed && fields != std::string::npos) {
            const auto engineering = ParseEngineering(tag.address.substr(fields + 1));
            const auto placed = protocol::ParseTag(tag.address.substr(0, fields));
            if (!engineering) {
                write(Finding::BadType, engineering.error());
            } else if (placed) {
                if (const auto problem = EngineeringProblem(*engineering, placed->type))
                    write(Finding::BadType, *problem);
            }
        }
    }
    std::size_t finish() {
        writer_.finish();
        return count_;
    }

private:
    std::span<const std::string> lists_;
    RecordWriter writer_;
    TagChecker checker_;
    std::size_t count_ = 0;
};

}  // namespace

std::size_t CheckAndWriteFindings(const CheckedList& list, TextSink out, OutputFormat format) {
    FindingRows rows(list.lists, out, format);
    for (std::size_t i = 0; i < list.tags.size(); ++i) rows.add(list.tags[i], list.name(i));
    return rows.finish();
}

StreamedCheck CheckAndWriteFindings(std::span<std::istream* const> inputs,
                                    std::span<const std::string> names, TextSink out,
                                    OutputFormat format) {
    FindingRows rows(names, out, format);
    StreamedCheck checked;
    for (std::size_t list = 0; list < inputs.size(); ++list) {
        TagListReader reader(*inputs[list]);
        TagLine line;
        while (reader.next(line))
            rows.add({line.number, std::string(line.item), line.tooLong,
                      static_cast<std::uint32_t>(list)},
                     line.name.value_or(""));
        checked.readError = checked.readError || reader.failed();
    }
    checked.findings = rows.finish();
    return checked;
}

}  // namespace plcmodbus::report
