// The located variables of a PLCopen TC6 XML v2.01 project
// (http://www.plcopen.org/xml/tc6_0201): every `variable` with an `address`, wherever it is
// declared (a POU's interface, a configuration's or a resource's globalVars), its type from
// its `type` element and its comment from its `documentation`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/imported.h"

namespace plcmodbus::importing {

inline constexpr std::string_view kPlcopenNamespace = "http://www.plcopen.org/xml/tc6_0201";

// A failure when the text is not well-formed XML or not such a project. The tags carry
// their scope (the POU, or Configuration.Resource); names declared in two scopes take it.
// The parser expands no entity but XML's own and reads no DTD or external file.
// The text is parsed where it lies, and left changed.
Result<std::vector<Entry>> ReadPlcopen(std::string text);

}  // namespace plcmodbus::importing
