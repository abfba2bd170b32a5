// Giving up root once what needed it is open (a capture on an interface): the rest of the
// run goes on as the user who asked through sudo (SUDO_UID, SUDO_GID), or else as nobody,
// with no supplementary groups, and cannot take root back. Nothing to do for a program that
// is not root, nor on Windows.
#pragma once

#include <string>

#include "convert/result.h"

namespace plcmodbus::wire {

// What it now runs as ("uid 1000, gid 1000"), or empty when it was not root.
Result<std::string> GiveUpRoot();

}  // namespace plcmodbus::wire
