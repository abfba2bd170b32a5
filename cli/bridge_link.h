// A bridge's device over the wire: its tags read by their plan and written with the
// checks of write, each read's outcome told as the bridge's quality; and the log the bridge
// writes to.
#pragma once

#include <memory>

#include "bridge/config.h"
#include "bridge/outlet.h"
#include "bridge/reading.h"
#include "cli/io.h"
#include "wire/link.h"

namespace plcmodbus::cli {

// The link to `device`; a stop written to `stopFd` ends its wait for an answer at once.
std::unique_ptr<bridge::DeviceLink> OpenBridgeLink(const bridge::Device& device, int stopFd);

// One line at a time on standard error, from any thread.
bridge::Log ErrorLog(const Io& io);

}  // namespace plcmodbus::cli
