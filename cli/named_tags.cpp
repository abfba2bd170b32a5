#include "cli/named_tags.h"

#include "cli/live_options.h"
#include "report/record_writer.h"
#include "report/tag_list.h"

namespace plcmodbus::cli {

Result<std::vector<capture::NamedTag>> ReadNamedTags(const std::vector<std::string>& files,
                                                     const Io& io) {
    std::vector<capture::NamedTag> named;
    if (files.empty()) return named;
    const auto listed = report::ReadItems({}, files, io.in);
    if (!listed) return Failure{listed.error()};
    const protocol::CheckedTags checked = protocol::ParseTags(ItemTexts(*listed), {}, {});
    for (std::size_t i = 0; i < listed->size(); ++i) {
        const report::ListedItem& item = (*listed)[i];
        if (!checked.tagOf[i])
            return Failure{"the tag list's '" + item.text + "' is no tag: " + checked.problems[i]};
        const std::string_view name =
            item.name ? report::SplitNameAndComment(*item.name).name : std::string_view{};
        named.push_back({checked.tags[*checked.tagOf[i]], item.text, std::string(name)});
    }
    return named;
}

}  // namespace plcmodbus::cli
