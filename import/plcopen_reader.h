// The located variables of a PLCopen TC6 XML project, 2.01, 2.0 or 1.0 (whose variables
// are laid out alike): every `variable` with an `address`, wherever it is
// declared (a POU's interface, a configuration's or a resource's globalVars), its type from
// its `type` element and its comment from its `documentation`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/imported.h"

namespace plcmodbus::importing {

inline constexpr std::string_view kPlcopenNamespaces[] = {"http://www.plcopen.org/xml/tc6_0201",
                                                          "http://www.plcopen.org/xml/tc6_0200",
                                                          "http://www.plcopen.org/xml/tc6.xsd"};

// A failure when the text is not well-formed XML or not such a project. The tags carry
// their scope (the POU, or Configuration.Resource); names declared in two scopes take it.
// The text is decoded from the encoding it declares; the parser expands no entity but
// XML's own and reads no DTD or external file.
Result<void> ReadPlcopen(std::string text, const EntrySink& sink);
Result<std::vector<Entry>> ReadPlcopen(std::string text);

}  // namespace plcmodbus::importing
