// The located variables of an IEC 61131-3 Structured Text program: every declaration
// `NAME AT %LOCATION : TYPE [:= INIT];` in a VAR, VAR_GLOBAL, VAR_INPUT, VAR_OUTPUT,
// VAR_IN_OUT, VAR_EXTERNAL (or VAR_TEMP, VAR_STAT) block, with the comment that follows it
// on its line. Variables without AT are no tags; a located one that cannot be one is an
// entry that says why.
#pragma once

#include <string_view>
#include <vector>

#include "import/imported.h"

namespace plcmodbus::importing {

// Comments are (* *), /* */ (both may nest) and //; a comment that follows a declaration's
// ';' on its line becomes the tag's, its line breaks and runs of blanks one blank. Pragmas
// ({ }) are skipped. The tags of each POU, configuration and resource carry it as their
// scope (Config0.Res0).
// An unclosed comment or pragma is an entry that says so, and nothing after it is read.
void ReadStructuredText(std::string_view text, const EntrySink& sink);
std::vector<Entry> ReadStructuredText(std::string_view text);

}  // namespace plcmodbus::importing
