#include "cli/reading_quality.h"

namespace plcmodbus::cli {

report::Quality QualityOf(wire::Outcome outcome) {
    using report::Quality;
    switch (outcome) {
        case wire::Outcome::Good: return Quality::Good;
        case wire::Outcome::Exception: return Quality::Exception;
        case wire::Outcome::Timeout: return Quality::Timeout;
        case wire::Outcome::NotConnected:
        case wire::Outcome::Broke: return Quality::NotConnected;
        case wire::Outcome::Malformed:
        case wire::Outcome::Stopped: return Quality::Malformed;
    }
    return Quality::Malformed;
}

}  // namespace plcmodbus::cli
