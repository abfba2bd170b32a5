// A picture of a checked tag list as SVG 1.1: one band per Modbus table along the entity
// numbers, the area boundaries marked, every tag a mark, findings in colours of their own.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "convert/tag_check.h"

namespace plcmodbus::report {

std::string TagMapSvg(const std::vector<ListedTag>& tags, const std::vector<TagFinding>& findings);
// The same, written to `out` as it is drawn.
void WriteTagMapSvg(std::ostream& out, const std::vector<ListedTag>& tags,
                    const std::vector<TagFinding>& findings);

}  // namespace plcmodbus::report
