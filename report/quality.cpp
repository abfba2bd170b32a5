#include "report/quality.h"

namespace plcmodbus::report {

std::string_view QualityName(Quality quality) {
    switch (quality) {
        case Quality::Good: return "good";
        case Quality::Exception: return "exception";
        case Quality::Timeout: return "timeout";
        case Quality::NotConnected: return "not_connected";
        case Quality::Malformed: return "malformed";
        case Quality::Stale: return "stale";
    }
    return "malformed";
}

std::optional<Quality> QualityNamed(std::string_view name) {
    for (const Quality q : {Quality::Good, Quality::Exception, Quality::Timeout,
                            Quality::NotConnected, Quality::Malformed, Quality::Stale})
        if (QualityName(q) == name) return q;
    return std::nullopt;
}

}  // namespace plcmodbus::report
