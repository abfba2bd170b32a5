// A tag's engineering side, as a tag list gives it after the type: scale, offset, unit,
// deadband, access and limits ("%MW10:s16;scale=0.1;unit=°C;min=0;max=80;access=ro").
// The value a device holds is raw; what a person reads and writes is raw × scale + offset,
// in the unit. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/data_type.h"
#include "convert/result.h"

namespace plcmodbus {

struct Engineering {
    double scale = 1.0, offset = 0.0;
    std::string unit;
    std::optional<double> deadband;  // a change smaller than this is none (the bridge)
    std::optional<double> min, max;  // what a write may give, in engineering units
    bool readOnly = false;           // access=ro: no write reaches it
    bool scaled() const { return scale != 1.0 || offset != 0.0; }
    bool operator==(const Engineering&) const = default;
};

// The fields after the type, without the first ';': "scale=0.1;unit=°C". Each key once;
// numbers finite; access ro or rw.
Result<Engineering> ParseEngineering(std::string_view fields);

// What is wrong with the fields for a tag of `type`: a scale, offset, deadband or limit on
// a bit or a string, a scale of 0, min above max, a negative deadband. Nothing when sound.
std::optional<std::string> EngineeringProblem(const Engineering& e, DataType type);

// The places after the point that a scaled value has: those of the scale and the offset as
// they were written, so that 1234 × 0.1 shows as 123.4.
int EngineeringDecimals(const Engineering& e);

// raw × scale + offset, rounded to EngineeringDecimals when the raw value is whole.
double EngineeringValue(const Engineering& e, double raw, bool wholeRaw);
// (value − offset) / scale: the raw value a write of `value` sends, before rounding.
double RawValue(const Engineering& e, double value);

// A number as the fields write it: the shortest plain decimal that reads back as it
// (0.1, -40, 2), never in exponent form; for every client's configuration as well.
std::string NumberText(double value);

// The fields again, in a fixed order, as a tag list writes them: ";scale=0.1;unit=°C".
std::string EngineeringText(const Engineering& e);

}  // namespace plcmodbus
