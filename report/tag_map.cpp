#include "report/tag_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

#include "convert/data_type.h"
#include "convert/modbus_address.h"
#include "report/record_writer.h"

namespace plcmodbus::report {

namespace {

constexpr double kLeft = 150, kAxisWidth = 900, kBandHeight = 56, kTop = 40;
// Numbers further apart than this start a segment of their own on the axis, with a break
// between, so that a few tags far apart do not squeeze the rest into one pixel.
constexpr double kJoinGap = 512;

struct Band {
    ModbusTable table;
    const char* name;
};
constexpr std::array<Band, 4> kBands{{{ModbusTable::Coils, "coils (01)"},
                                      {ModbusTable::DiscreteInputs, "discrete inputs (02)"},
                                      {ModbusTable::InputRegisters, "input registers (04)"},
                                      {ModbusTable::HoldingRegisters, "holding registers (03)"}}};

// One colour per finding, in Finding's order; tags without one are grey-blue.
constexpr std::array<const char*, 8> kFindingColours{"#7f7f7f", "#5c4033", "#e08a00", "#b8860b",
                                                     "#8b5cf6", "#d6336c", "#c00000", "#0a8f8f"};
constexpr const char* kPlainColour = "#3b6ea5";

// The code point of a valid UTF-8 sequence of `length` bytes.
char32_t CodePoint(std::string_view sequence, std::size_t length) {
    constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t point = static_cast<unsigned char>(sequence[0]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i)
        point = point << 6 | (static_cast<unsigned char>(sequence[i]) & 0x3F);
    return point;
}

// Characters that XML 1.0 forbids or that must not be interchanged: the C1 controls and
// the non-characters (U+FDD0 to U+FDEF, and the last two of every plane).
bool UnfitForXml(char32_t point) {
    return (point >= 0x80 && point <= 0x9F) || (point >= 0xFDD0 && point <= 0xFDEF) ||
           (point & 0xFFFE) == 0xFFFE;
}

// Text for XML: markup characters as entities, C0 control characters as '?', and bytes
// that are not UTF-8 or characters unfit for XML as U+FFFD.
std::string Escaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        if (length > 1) {
            if (UnfitForXml(CodePoint(text.substr(i), length)))
                out += "\xEF\xBF\xBD";
            else
                out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? '?' : c;
        }
    }
    return out;
}

std::string Number(double v) { return FormatAddressNumber(std::round(v * 10) / 10); }

// The axis: segments of used numbers, each with its share of the width.
class Axis {
public:
    explicit Axis(std::vector<double> numbers) {
        std::sort(numbers.begin(), numbers.end());
        for (const double n : numbers) {
            if (!segments_.empty() && n - segments_.back().hi <= kJoinGap) {
                segments_.back().hi = n;
            } else {
                segments_.push_back({n, n, 0, 0});
            }
        }
        // Each segment gets room for its span, and some room even when it is one number.
        double total = 0;
        for (Segment& s : segments_) total += Weight(s);
        const double gaps = kBreak * (segments_.size() ? segments_.size() - 1 : 0);
        double x = kLeft;
        for (Segment& s : segments_) {
            s.x = x;
            s.width = (kAxisWidth - gaps) * Weight(s) / total;
            x += s.width + kBreak;
        }
    }

    std::optional<double> x(double number) const {
        for (const Segment& s : segments_) {
            if (number >= s.lo - kPad && number <= s.hi + kPad) {
                const double span = s.hi - s.lo + 2 * kPad;
                return s.x + s.width * (number - (s.lo - kPad)) / span;
            }
        }
        return std::nullopt;
    }

    template <typename Draw>
    void forEachSegment(Draw draw) const {
        for (std::size_t i = 0; i < segments_.size(); ++i)
            draw(segments_[i], i + 1 == segments_.size());
    }

    static constexpr double kBreak = 14, kPad = 8;
    struct Segment {
        double lo, hi, x, width;
    };

private:
    static double Weight(const Segment& s) { return std::sqrt(s.hi - s.lo + 2 * kPad) + 4; }
    std::vector<Segment> segments_;
};

// Where an area of the address table begins within a table it shares with another area
// ("outputs from 2049"): every base but the first number of a table.
struct Boundary {
    double number;
    std::string label;
};
std::vector<Boundary> AreaBoundaries() {
    std::vector<Boundary> boundaries;
    for (const AddressKindInfo& info : kAddressKinds) {
        if (info.base <= 1 || info.width != AccessWidth::Word) continue;
        // The inputs begin their tables at 1, so only the outputs and the memory are here.
        const char* area = info.area == AddressArea::Output ? "outputs" : "memory";
        boundaries.push_back({static_cast<double>(info.base),
                              std::string(area) + " from " + std::to_string(info.base)});
    }
    return boundaries;
}

// Collects the map's text and hands it to the stream a piece at a time, so that a map of
// millions of tags is never held whole.
class SvgOut {
public:
    explicit SvgOut(TextSink out) : out_(out) {}
    ~SvgOut() { flush(); }
    SvgOut& operator+=(const std::string& text) {
        buffer_ += text;
        if (buffer_.size() >= kPiece) flush();
        return *this;
    }
    void flush() {
        out_.write(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;
    TextSink out_;
    std::string buffer_;
};

}  // namespace

std::string TagMapSvg(const std::vector<ListedTag>& tags, std::span<const std::string> lists) {
    std::string svg;
    WriteTagMapSvg(svg, tags, lists);
    return svg;
}

namespace {

// Where a tag's mark goes: its table's band and its number, or nothing for a tag off the
// tables (no number, or one no request reaches).
struct Place {
    std::uint32_t band;
    double number;
};
std::optional<Place> PlaceOf(const ListedTag& tag) {
    const ConversionResult r = ConvertAddress(SplitTypedItem(tag.address).address);
    if (!r.value || *r.value < 1 || *r.value > kHighestEntityNumber) return std::nullopt;
    const ModbusTable table = KindInfo(r.kind).table;
    const auto band =
        std::find_if(kBands.begin(), kBands.end(), [&](const Band& b) { return b.table == table; });
    return Place{static_cast<std::uint32_t>(band - kBands.begin()), *r.value};
}

// The numbers on the axis, each once and in order (whole and half numbers from 1 to 65536
// marked in a bitmap instead of kept a tag each), and how many tags are off the tables.
struct Spread {
    std::vector<double> numbers;
    std::size_t offMap = 0;
};
Spread SpreadOf(const std::vector<ListedTag>& tags, const std::vector<Boundary>& boundaries) {
    std::vector<bool> used(2 * kHighestEntityNumber + 1);
    Spread spread;
    const auto use = [&](double n) {
        if (n * 2 == std::floor(n * 2))
            used[static_cast<std::size_t>(n * 2)] = true;
        else
            spread.numbers.push_back(n);  // any number that is neither
    };
    for (const Boundary& b : boundaries) use(b.number);
    for (const ListedTag& tag : tags) {
        if (const auto place = PlaceOf(tag))
            use(place->number);
        else
            ++spread.offMap;
    }
    for (std::size_t i = 0; i < used.size(); ++i)
        if (used[i]) spread.numbers.push_back(static_cast<double>(i) / 2);
    std::sort(spread.numbers.begin(), spread.numbers.end());
    return spread;
}

// Each tag with its findings, in the order of the list, checked again for each pass over
// the map so that no finding is kept beyond its tag.
template <typename Each>
void ForEachChecked(const std::vector<ListedTag>& tags, std::span<const std::string> lists,
                    Each each) {
    TagChecker checker(lists);
    std::vector<TagFinding> findings;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        findings.clear();
        checker.add(tags[i], [&](TagFinding&& f) { findings.push_back(std::move(f)); });
        each(i, findings);
    }
}

}  // namespace

void WriteTagMapSvg(TextSink out, const std::vector<ListedTag>& tags,
                    std::span<const std::string> lists, std::optional<std::size_t> counted) {
    std::size_t findingCount = counted.value_or(0);
    if (!counted)
        ForEachChecked(tags, lists, [&](std::size_t, const std::vector<TagFinding>& found) {
            findingCount += found.size();
        });
    const std::vector<Boundary> boundaries = AreaBoundaries();
    const Spread spread = SpreadOf(tags, boundaries);
    const Axis axis(spread.numbers);

    const double offMapY = kTop + kBands.size() * kBandHeight + 24;
    const double height = offMapY + 80;
    SvgOut svg(out);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"1080\" height=\"" +
           Number(height) + "\" viewBox=\"0 0 1080 " + Number(height) +
           "\" font-family=\"Arial, Liberation Sans, sans-serif\" font-size=\"11\">\n";
    svg += "<title>Tag map: " + std::to_string(tags.size()) + " tags, " +
           std::to_string(findingCount) + " findings</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

    // Bands, with the axis segments and the breaks between them.
    for (std::size_t b = 0; b < kBands.size(); ++b) {
        const double y = kTop + b * kBandHeight;
        svg += "<g class=\"band\"><text x=\"10\" y=\"" + Number(y + 30) + "\">" + kBands[b].name +
               "</text>\n";
        axis.forEachSegment([&](const Axis::Segment& s, bool last) {
            svg += "<rect x=\"" + Number(s.x) + "\" y=\"" + Number(y + 12) + "\" width=\"" +
                   Number(s.width) + "\" height=\"28\" fill=\"#f1f4f8\" stroke=\"#c9d1dc\"/>\n";
            if (!last) {
                const double bx = s.x + s.width + Axis::kBreak / 2;
                svg += "<text class=\"break\" x=\"" + Number(bx) + "\" y=\"" + Number(y + 31) +
                       "\" text-anchor=\"middle\" fill=\"#888888\">//</text>\n";
            }
        });
        svg += "</g>\n";
    }
    svg += "<g class=\"band\"><text x=\"10\" y=\"" + Number(offMapY + 18) +
           "\">off the tables</text><rect x=\"" + Number(kLeft) + "\" y=\"" + Number(offMapY) +
           "\" width=\"" + Number(kAxisWidth) +
           "\" height=\"28\" fill=\"#f8f1f1\" stroke=\"#dcc9c9\"/></g>\n";
    // Axis labels under the last band: each segment's first and last number.
    const double axisY = kTop + kBands.size() * kBandHeight + 8;
    axis.forEachSegment([&](const Axis::Segment& s, bool) {
        svg += "<text x=\"" + Number(s.x) + "\" y=\"" + Number(axisY) + "\" fill=\"#555555\">" +
               Number(std::max(1.0, s.lo - Axis::kPad)) + "</text>\n";
        if (s.width > 60)
            svg += "<text x=\"" + Number(s.x + s.width) + "\" y=\"" + Number(axisY) +
                   "\" text-anchor=\"end\" fill=\"#555555\">" +
                   Number(std::min<double>(kHighestEntityNumber, s.hi + Axis::kPad)) + "</text>\n";
    });
    // The area boundaries of the tables that have them.
    for (const Boundary& boundary : boundaries) {
        const double x = *axis.x(boundary.number);
        const std::string area = boundary.label;
        svg += "<g class=\"boundary\"><line x1=\"" + Number(x) + "\" y1=\"" + Number(kTop + 4) +
               "\" x2=\"" + Number(x) + "\" y2=\"" + Number(kTop + kBands.size() * kBandHeight) +
               "\" stroke=\"#444444\" stroke-dasharray=\"3,3\"/><text x=\"" + Number(x + 3) +
               "\" y=\"" + Number(kTop) + "\" fill=\"#444444\">" + area + "</text></g>\n";
    }
    // The tags: each a mark, coloured by its worst finding, with a title of all of them
    // that a browser shows on hover, in the order of the list.
    const auto mark = [&](const ListedTag& tag, const std::vector<TagFinding>& findings, double x,
                          double y, const std::string& where) {
        std::string title;
        std::uint8_t worst = kFindingNames.size();
        for (const TagFinding& f : findings) {
            title += "; " + std::string(FindingName(f.finding)) + ": " + f.detail;
            worst = std::min(worst, static_cast<std::uint8_t>(f.finding));
        }
        if (title.empty()) title = "; no finding";
        const char* colour = worst < kFindingNames.size() ? kFindingColours[worst] : kPlainColour;
        svg += "<g class=\"tag\"><title>" +
               Escaped("line " + std::to_string(tag.line) + ": " + tag.address + where + title) +
               "</title><rect x=\"" + Number(x - 1.5) + "\" y=\"" + Number(y) +
               "\" width=\"3\" height=\"24\" fill=\"" + colour + "\"/></g>\n";
    };
    std::size_t nthOff = 0;
    ForEachChecked(tags, lists, [&](std::size_t i, const std::vector<TagFinding>& findings) {
        if (const auto place = PlaceOf(tags[i]))
            mark(tags[i], findings, *axis.x(place->number), kTop + place->band * kBandHeight + 14,
                 " at " + FormatAddressNumber(place->number));
        else
            mark(tags[i], findings,
                 kLeft + 6 + (kAxisWidth - 12) * (nthOff++ + 0.5) / spread.offMap, offMapY + 2, "");
    });
    // The legend.
    double lx = kLeft;
    const double ly = offMapY + 56;
    svg += "<g class=\"legend\">\n";
    const auto entry = [&](const char* colour, std::string_view name) {
        svg += "<rect x=\"" + Number(lx) + "\" y=\"" + Number(ly - 9) +
               "\" width=\"10\" height=\"10\" fill=\"" + colour + "\"/><text x=\"" +
               Number(lx + 14) + "\" y=\"" + Number(ly) + "\">" + std::string(name) + "</text>\n";
        lx += 18 + 6.2 * static_cast<double>(name.size()) + 12;
    };
    entry(kPlainColour, "no finding");
    for (std::size_t f = 0; f < kFindingNames.size(); ++f)
        entry(kFindingColours[f], kFindingNames[f]);
    svg += "</g>\n</svg>\n";
}

}  // namespace plcmodbus::report
