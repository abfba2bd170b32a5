#include "convert/engineering.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace plcmodbus {

namespace {

std::optional<double> Number(std::string_view text) {
    double value = 0;
    if (text.empty() || text.front() == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The shortest text that reads back as `value`.
std::string Shortest(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::to_string(value);
}

int DecimalsOf(double value) {
    const std::string text = Shortest(value);
    if (text.find('e') != std::string::npos) {  // 1e-05: as many as the exponent says
        const int exponent = std::stoi(text.substr(text.find('e') + 1));
        return exponent < 0 ? -exponent : 0;
    }
    const std::size_t point = text.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

}  // namespace

Result<Engineering> ParseEngineering(std::string_view fields) {
    Engineering e;
    std::string seen = ";";
    while (!fields.empty()) {
        const std::size_t end = fields.find(';');
        const std::string_view field = fields.substr(0, end);
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos)
            return Failure{"'" + std::string(field) + "' is no key=value field"};
        const std::string key(field.substr(0, equals));
        const std::string_view value = field.substr(equals + 1);
        if (seen.find(";" + key + ";") != std::string::npos)
            return Failure{"'" + key + "' is given twice"};
        seen += key + ";";
        if (key == "unit") {
            if (value.find_first_of("\t\r\n") != std::string_view::npos || value.size() > 32)
                return Failure{"a unit is one short word on the line"};
            e.unit = std::string(value);
            continue;
        }
        if (key == "access") {
            if (value != "ro" && value != "rw") return Failure{"access is ro or rw"};
            e.readOnly = value == "ro";
            continue;
        }
        const std::optional<double> number = Number(value);
        if (key != "scale" && key != "offset" && key != "deadband" && key != "min" && key != "max")
            return Failure{"unknown field '" + key +
                           "' (scale, offset, unit, deadband, access, min, max)"};
        if (!number) return Failure{key + "=" + std::string(value) + " is no finite number"};
        if (key == "scale") e.scale = *number;
        if (key == "offset") e.offset = *number;
        if (key == "deadband") e.deadband = *number;
        if (key == "min") e.min = *number;
        if (key == "max") e.max = *number;
    }
    return e;
}

std::optional<std::string> EngineeringProblem(const Engineering& e, DataType type) {
    const bool numeric = !type.isBit() && type.type != ValueType::String;
    const bool numbers = e.scaled() || e.deadband || e.min || e.max;
    if (!numeric && numbers)
        return std::string("a ") + (type.isBit() ? "bit" : "string") +
               " has no scale, offset, deadband or limits";
    if (e.scale == 0) return std::string("a scale of 0 makes every value the same");
    if (e.min && e.max && *e.min > *e.max) return std::string("min is above max");
    if (e.deadband && *e.deadband < 0) return std::string("a deadband is never negative");
    return std::nullopt;
}

int EngineeringDecimals(const Engineering& e) {
    return std::max(DecimalsOf(e.scale), DecimalsOf(e.offset));
}

double EngineeringValue(const Engineering& e, double raw, bool wholeRaw) {
    const double value = raw * e.scale + e.offset;
    if (!wholeRaw) return value;
    const double places = std::pow(10.0, std::min(EngineeringDecimals(e), 15));
    return std::round(value * places) / places;
}

double RawValue(const Engineering& e, double value) { return (value - e.offset) / e.scale; }

std::string EngineeringText(const Engineering& e) {
    std::string text;
    if (e.scale != 1.0) text += ";scale=" + Shortest(e.scale);
    if (e.offset != 0.0) text += ";offset=" + Shortest(e.offset);
    if (!e.unit.empty()) text += ";unit=" + e.unit;
    if (e.deadband) text += ";deadband=" + Shortest(*e.deadband);
    if (e.min) text += ";min=" + Shortest(*e.min);
    if (e.max) text += ";max=" + Shortest(*e.max);
    if (e.readOnly) text += ";access=ro";
    return text;
}

}  // namespace plcmodbus
