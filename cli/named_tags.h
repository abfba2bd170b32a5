// The variables of tag lists given with --tags (gateway, sniff): each good line's tag, as
// listed, with its name; a list with a line that is no tag is refused, naming the line.
#pragma once

#include <string>
#include <vector>

#include "capture/traffic.h"
#include "cli/io.h"
#include "convert/result.h"

namespace plcmodbus::cli {

Result<std::vector<capture::NamedTag>> ReadNamedTags(const std::vector<std::string>& files,
                                                     const Io& io);

}  // namespace plcmodbus::cli
