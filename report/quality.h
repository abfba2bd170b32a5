// A reading's quality: good, or why there is no value. The bridge's payloads, watch's
// recordings and what plays them back name it by the same words.
#pragma once

#include <optional>
#include <string_view>

namespace plcmodbus::report {

// Good, or why there is no value: what became of the read, or a value that was not heard
// of for too long (a source that only listens).
enum class Quality { Good, Exception, Timeout, NotConnected, Malformed, Stale };

// "good", "exception", "timeout", "not_connected", "malformed", "stale".
std::string_view QualityName(Quality quality);
// The quality of that name; none for another word.
std::optional<Quality> QualityNamed(std::string_view name);

}  // namespace plcmodbus::report
