// The view's page, one file with everything it runs (made at build time from page/).
#pragma once

#include <string_view>

namespace plcmodbus::view {

std::string_view Page();

}  // namespace plcmodbus::view
