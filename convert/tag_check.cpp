#include "convert/tag_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "convert/canonical_address.h"
#include "convert/data_type.h"

namespace plcmodbus {

namespace {

// What one tag reaches: its entities, from `low` on (one more for a word that straddles two
// registers), and the PLC bytes it lies in.
struct Reach {
    AddressKind kind = AddressKind::NoKind;  // NoKind: a device's own register (03:1)
    ModbusTable table = ModbusTable::HoldingRegisters;
    double number = 0;
    double low = 0;                // the number of its first entity
    unsigned entities = 0;         // how many, from low on
    unsigned byte = 0, bytes = 0;  // PLC bytes from `byte`: 1 for a bit, 2 a register
};

// A plain Modbus item (03:1, 400001:f32): the entities it reaches, or a bad-type finding.
// It lies in no PLC byte, so it can overlap a PLC address's entities but share no byte.
std::optional<Reach> PlainReach(std::size_t index, std::string_view text,
                                std::vector<TagFinding>& findings) {
    const std::optional<TypedItem> item = SplitPlainItem(text);
    const auto entity = item ? ParseModbusItem(item->address) : std::nullopt;
    if (!entity) return std::nullopt;
    const std::string_view address = item->address;
    DataType type = IsBitTable(entity->table) ? DataType{ValueType::Bool, 0} : DataType{};
    if (item->suffix) {
        const Result<TypeChoice> choice = ParseTypeSuffix(*item->suffix);
        const std::string mismatch =
            choice ? PlainTypeMismatch(address, entity->table, choice->type) : choice.error();
        if (!mismatch.empty()) {
            findings.push_back({index, Finding::BadType, mismatch});
            return std::nullopt;
        }
        type = choice->type;
    }
    if (entity->number() + type.registers() - 1 > kHighestEntityNumber) {
        findings.push_back({index, Finding::Unreachable,
                            std::string(address) + " runs past " +
                                std::to_string(kHighestEntityNumber) + "; no request reaches it"});
        return std::nullopt;
    }
    return Reach{AddressKind::NoKind,
                 entity->table,
                 static_cast<double>(entity->number()),
                 static_cast<double>(entity->number()),
                 type.registers(),
                 0,
                 0};
}

// The single-tag findings, and what the tag reaches when it is checked further.
std::optional<Reach> CheckOne(std::size_t index, const ListedTag& tag,
                              std::vector<TagFinding>& findings) {
    if (tag.unread) {
        findings.push_back({index, Finding::NotAnAddress, "the line is too long to be read"});
        return std::nullopt;
    }
    // Engineering fields after a ';' are the tag's values, not its place: checked elsewhere.
    const std::string_view address = std::string_view(tag.address).substr(0, tag.address.find(';'));
    const TypedItem item = SplitTypedItem(address);
    const ConversionResult converted = ConvertAddress(item.address);
    if (!converted.value) {
        if (auto plain = PlainReach(index, address, findings)) return plain;
        if (!findings.empty()) return std::nullopt;
        findings.push_back(
            {index, Finding::NotAnAddress, "the conversion gives " + converted.resultText});
        return std::nullopt;
    }
    const Result<TypeChoice> choice = TypeOfItem(item, converted.kind);
    if (!choice) {
        findings.push_back({index, Finding::BadType, choice.error()});
        return std::nullopt;
    }
    const DataType type = choice->type;
    const AddressKindInfo& info = KindInfo(converted.kind);
    const double number = *converted.value;
    const CanonicalCheck check = CheckCanonical(item.address);
    const std::string table(TableName(info.table));
    switch (check.reason) {
        case CanonicalProblem::NotAnAddress: return std::nullopt;  // no value: handled above
        case CanonicalProblem::Form: {
            std::string detail =
                std::string(item.address) + " is " + table + " " + converted.resultText;
            if (check.meant) detail += ", which is " + *check.meant;
            findings.push_back({index, Finding::NonCanonical, detail});
            return std::nullopt;
        }
        case CanonicalProblem::Unreachable:
            findings.push_back({index, Finding::Unreachable,
                                "number " + converted.resultText + " is past " +
                                    std::to_string(kHighestEntityNumber) +
                                    "; no request reaches it"});
            return std::nullopt;
        default: break;
    }

    const unsigned registers = type.registers();
    Reach reach{converted.kind, info.table, number, std::floor(number), registers, 0, 0};
    if (check.reason == CanonicalProblem::HalfRegister) {
        const double low = std::floor(number), high = std::ceil(number);
        reach.entities = registers + 1;
        findings.push_back({index, Finding::HalfRegister,
                            "it straddles " + table + "s " + FormatAddressNumber(low) + " and " +
                                FormatAddressNumber(high)});
    }
    // Only a tag that reaches an entity lies in bytes small enough to count.
    if (!EntityNumbered(info.table, reach.low) &&
        !EntityNumbered(info.table, reach.low + reach.entities - 1))
        return std::nullopt;
    const double fromBase = number - info.base;
    if (info.width == AccessWidth::Bit) {
        reach.byte = static_cast<unsigned>(fromBase) / 8;
        reach.bytes = 1;
    } else {
        reach.byte = static_cast<unsigned>(fromBase * 2);
        reach.bytes = 2 * registers;
    }
    if (check.reason == CanonicalProblem::OutsideArea) {
        const auto first = EntityNumbered(info.table, reach.low);
        const auto there = first ? PlcAddressFor(*first) : std::nullopt;
        findings.push_back({index, Finding::OutsideArea,
                            table + " " + converted.resultText + " is where " +
                                there.value_or("another area") + " lives"});
    } else if (auto past = PastItsArea(converted.kind, reach.low, type)) {
        findings.push_back({index, Finding::OutsideArea, std::move(*past)});
    }
    return reach;
}

// Which tag was first at each of a range of keys (an entity, or a PLC byte), as an index
// into TagChecker's firsts plus one, 0 for none. In pages made when first touched, so that
// a short list costs a few pages and the longest no more than the whole range.
class FirstAt {
public:
    explicit FirstAt(std::size_t keys) : pages_((keys + kPage - 1) / kPage) {}
    std::uint32_t get(std::size_t key) const {
        const auto& page = pages_[key / kPage];
        return page ? (*page)[key % kPage] : 0;
    }
    std::uint32_t& at(std::size_t key) {
        auto& page = pages_[key / kPage];
        if (!page) page = std::make_unique<Page>();  // zeroed: no tag yet
        return (*page)[key % kPage];
    }

private:
    static constexpr std::size_t kPage = 4096;
    using Page = std::array<std::uint32_t, kPage>;
    std::vector<std::unique_ptr<Page>> pages_;
};

// Entities by table and number; bytes by area and place, from 0 to past the last byte a
// register of the highest number or the longest value reaches.
constexpr std::size_t kTables = 5, kEntitiesPerTable = 65536;
constexpr std::size_t kAreas = 3, kBytesPerArea = std::size_t{1} << 18;
static_assert(kBytesPerArea > 2 * (kHighestEntityNumber + kLongestString + 2));

// The smaller of two firsts, 0 standing for none.
constexpr std::uint32_t Earliest(std::uint32_t a, std::uint32_t b) {
    return a == 0 ? b : (b == 0 ? a : std::min(a, b));
}

}  // namespace

// What a detail says of a tag that was first at something, and what tells whether another
// tag has its very address.
struct TagChecker::State {
    struct First {
        std::size_t line;
        std::uint32_t list;
        std::string address;
        AddressKind kind;
        double number;
    };
    explicit State(std::span<const std::string> names) : lists(names) {}

    std::span<const std::string> lists;
    std::vector<First> firsts;
    FirstAt entities{kTables * kEntitiesPerTable};
    std::array<FirstAt, 2> bytes{FirstAt(kAreas * kBytesPerArea), FirstAt(kAreas* kBytesPerArea)};
    std::size_t count = 0;

    // "line 3, %QW0", with "of b.txt" when that line is in another list than `of`'s.
    std::string lineOf(const First& earlier, const ListedTag& of) const {
        std::string line = "line ";
        line += std::to_string(earlier.line);
        if (earlier.list != of.list && earlier.list < lists.size()) {
            line += " of ";
            line += lists[earlier.list];
        }
        line += ", ";
        line += earlier.address;
        return line;
    }
};

TagChecker::TagChecker(std::span<const std::string> lists)
    : state_(std::make_unique<State>(lists)) {}
TagChecker::~TagChecker() = default;
TagChecker::TagChecker(TagChecker&&) noexcept = default;
TagChecker& TagChecker::operator=(TagChecker&&) noexcept = default;

void TagChecker::add(const ListedTag& tag, const std::function<void(TagFinding&&)>& found) {
    State& s = *state_;
    const std::size_t index = s.count++;
    std::vector<TagFinding> single;
    const std::optional<Reach> r = CheckOne(index, tag, single);
    for (TagFinding& f : single) found(std::move(f));
    if (!r) return;

    // This tag's own entry among the firsts, made when it is first at something.
    std::uint32_t mine = 0;
    const auto claim = [&](std::uint32_t& slot) {
        if (slot != 0) return;
        if (mine == 0) {
            s.firsts.push_back({tag.line, tag.list, tag.address, r->kind, r->number});
            mine = static_cast<std::uint32_t>(s.firsts.size());
        }
        slot = mine;
    };
    // A tag reaches each of its entities and bytes once, so looking and claiming in one go
    // never finds the tag itself.
    std::uint32_t overlap = 0, shared = 0;
    for (unsigned e = 0; e < r->entities; ++e) {
        const auto entity = EntityNumbered(r->table, r->low + e);
        if (!entity) continue;
        const std::size_t key =
            static_cast<std::size_t>(entity->table) * kEntitiesPerTable + entity->wire;
        overlap = Earliest(overlap, s.entities.get(key));
        claim(s.entities.at(key));
    }
    const std::size_t side = IsBitTable(r->table) ? 0 : 1;
    for (unsigned b = 0; b < r->bytes; ++b) {  // none for a plain item
        const std::size_t key =
            static_cast<std::size_t>(KindInfo(r->kind).area) * kBytesPerArea + r->byte + b;
        shared = Earliest(shared, s.bytes[1 - side].get(key));
        claim(s.bytes[side].at(key));
    }
    if (overlap != 0) {
        const State::First& theirs = s.firsts[overlap - 1];
        const std::string line = s.lineOf(theirs, tag);
        const bool same = theirs.kind == r->kind && theirs.number == r->number;
        const std::string what(TableName(r->table));
        found(
            {index, Finding::Overlap,
             same ? "the same address as " + line : line + ", reaches the same " + what + " too"});
    }
    if (shared != 0)
        found({index, Finding::SharedMemory,
               "shares a PLC byte with " + s.lineOf(s.firsts[shared - 1], tag) +
                   ", through another table"});
}

std::vector<TagFinding> CheckTags(const std::vector<ListedTag>& tags,
                                  std::span<const std::string> lists) {
    std::vector<TagFinding> findings;
    TagChecker checker(lists);
    for (const ListedTag& tag : tags)
        checker.add(tag, [&](TagFinding&& f) { findings.push_back(std::move(f)); });
    return findings;
}

}  // namespace plcmodbus
