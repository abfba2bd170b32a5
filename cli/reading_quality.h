// What a read's outcome is, as the quality the bridge publishes and a recording keeps.
#pragma once

#include "report/quality.h"
#include "wire/link.h"

namespace plcmodbus::cli {

report::Quality QualityOf(wire::Outcome outcome);

}  // namespace plcmodbus::cli
