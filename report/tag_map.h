// A picture of a checked tag list as SVG 1.1: one band per Modbus table along the entity
// numbers, the area boundaries marked, every tag a mark, findings in colours of their own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/tag_check.h"
#include "report/text_io.h"

namespace plcmodbus::report {

// The tags are checked as the map is drawn, a pass for each part of it, so that none of
// their findings is kept beyond its tag; `lists` names the lists the tags come from.
std::string TagMapSvg(const std::vector<ListedTag>& tags, std::span<const std::string> lists = {});
// The same, written to `out` as it is drawn; `counted`, the findings when the caller has
// counted them already, saves a pass.
void WriteTagMapSvg(TextSink out, const std::vector<ListedTag>& tags,
                    std::span<const std::string> lists = {},
                    std::optional<std::size_t> counted = std::nullopt);

}  // namespace plcmodbus::report
