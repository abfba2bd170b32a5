#include "convert/engineering.h"

#include <cmath>
#include <cstdio>

#include "convert/decimal.h"

namespace plcmodbus {

namespace {

// A number as a list writes it: an optional '-', digits, and a '.' with more digits.
std::optional<double> Number(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const bool digits = !text.empty() &&
                        text.find_first_not_of("0123456789.") == std::string_view::npos &&
                        text.find('.', point + 1) == std::string_view::npos &&
                        text.front() != '.' && text.back() != '.';
    if (!digits) return std::nullopt;
    const std::optional<double> value = decimal::Read(text);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

int DecimalsOf(double value) {
    const std::string text = NumberText(value);
    const std::size_t point = text.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

}  // namespace

std::string NumberText(double value) {
    return (value < 0 ? "-" : "") + decimal::WriteShortest(std::fabs(value));
}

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
    if (e.scale != 1.0) text += ";scale=" + NumberText(e.scale);
    if (e.offset != 0.0) text += ";offset=" + NumberText(e.offset);
    if (!e.unit.empty()) text += ";unit=" + e.unit;
    if (e.deadband) text += ";deadband=" + NumberText(*e.deadband);
    if (e.min) text += ";min=" + NumberText(*e.min);
    if (e.max) text += ";max=" + NumberText(*e.max);
    if (e.readOnly) text += ";access=ro";
    return text;
}

}  // namespace plcmodbus
