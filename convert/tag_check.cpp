#include "convert/tag_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>

#include "convert/canonical_address.h"
#include "convert/data_type.h"

namespace plcmodbus {

namespace {

// What one tag reaches: its entities, from `low` on (one more for a word that straddles two
// registers), and the PLC bytes it lies in.
struct Reach {
    AddressKind kind = AddressKind::NoKind;
    double number = 0;
    double low = 0;                // the number of its first entity
    unsigned entities = 0;         // how many, from low on
    unsigned byte = 0, bytes = 0;  // PLC bytes from `byte`: 1 for a bit, 2 a register
};

// The single-tag findings, and what the tag reaches when it is checked further.
std::optional<Reach> CheckOne(std::size_t index, const ListedTag& tag,
                              std::vector<TagFinding>& findings) {
    if (tag.unread) {
        findings.push_back({index, Finding::NotAnAddress, "the line is too long to be read"});
        return std::nullopt;
    }
    const TypedItem item = SplitTypedItem(tag.address);
    const ConversionResult converted = ConvertAddress(item.address);
    if (!converted.value) {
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
    Reach reach{converted.kind, number, std::floor(number), registers, 0, 0};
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

// Tags are counted in 32 bits, so that what the check keeps of each stays small for lists
// of millions.
using TagIndex = std::uint32_t;
constexpr TagIndex kNoTag = 0xFFFFFFFF;

// A key that sorts what two tags may share, then the tag's place in the list.
struct Share {
    std::uint64_t key;  // what is shared: table and entity, or area and byte
    TagIndex tag;
    std::uint8_t side;  // which of two kinds of tag shares it (0 when one)
};

constexpr std::uint64_t ShareKey(int group, unsigned place) {
    return static_cast<std::uint64_t>(group) << 32 | place;
}

// For every tag, the first earlier tag of the other side (or, with one side, any earlier
// tag) that shares something with it, or kNoTag: sorted, each group's earliest tag of
// each side is the partner of every later one.
std::vector<TagIndex> EarliestPartners(std::vector<Share> shares, std::size_t tagCount,
                                       bool twoSides) {
    std::sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) {
        return std::tie(a.key, a.tag) < std::tie(b.key, b.tag);
    });
    std::vector<TagIndex> partner(tagCount, kNoTag);
    for (std::size_t i = 0; i < shares.size();) {
        std::size_t end = i;
        std::array<TagIndex, 2> earliest{kNoTag, kNoTag};
        while (end < shares.size() && shares[end].key == shares[i].key) {
            const Share& s = shares[end++];
            const TagIndex other = earliest[twoSides ? 1 - s.side : s.side];
            if (other != kNoTag && other < partner[s.tag]) partner[s.tag] = other;
            if (earliest[s.side] == kNoTag) earliest[s.side] = s.tag;  // sorted: the earliest
        }
        i = end;
    }
    return partner;
}

// What the findings between two tags need of each: its kind and number.
struct Kept {
    double number = 0;
    AddressKind kind = AddressKind::NoKind;
};

}  // namespace

std::vector<TagFinding> CheckTags(const std::vector<ListedTag>& tags,
                                  std::span<const std::string> lists) {
    std::vector<TagFinding> findings;
    ForEachFinding(
        tags, [&](TagFinding&& f) { findings.push_back(std::move(f)); }, lists);
    return findings;
}

void ForEachFinding(const std::vector<ListedTag>& tags,
                    const std::function<void(TagFinding&&)>& found,
                    std::span<const std::string> lists) {
    // "line 3, %QW0", with "of b.txt" when that line is in another list than tag `of`'s.
    const auto lineOf = [&](TagIndex earlier, std::size_t of) {
        const ListedTag& tag = tags[earlier];
        std::string line = "line ";
        line += std::to_string(tag.line);
        if (tag.list != tags[of].list && tag.list < lists.size()) {
            line += " of ";
            line += lists[tag.list];
        }
        line += ", ";
        line += tag.address;
        return line;
    };
    // The findings of single tags come in the order of the tags, and for one tag in the
    // order of Finding, all before Overlap; they are few, and kept until their tag's turn.
    std::vector<TagFinding> single;
    std::vector<Kept> kept(tags.size());
    std::vector<Share> entities, bytes;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::optional<Reach> r = CheckOne(i, tags[i], single);
        if (!r) continue;
        kept[i] = {r->number, r->kind};
        const auto tag = static_cast<TagIndex>(i);
        const AddressKindInfo& info = KindInfo(r->kind);
        for (unsigned e = 0; e < r->entities; ++e) {
            if (const auto entity = EntityNumbered(info.table, r->low + e))
                entities.push_back(
                    {ShareKey(static_cast<int>(entity->table), entity->wire), tag, 0});
        }
        for (unsigned b = 0; b < r->bytes; ++b) {
            bytes.push_back({ShareKey(static_cast<int>(info.area), r->byte + b), tag,
                             static_cast<std::uint8_t>(info.width == AccessWidth::Bit ? 0 : 1)});
        }
    }
    const auto overlaps = EarliestPartners(std::move(entities), tags.size(), false);
    const auto shared = EarliestPartners(std::move(bytes), tags.size(), true);

    auto next = single.begin();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        for (; next != single.end() && next->tag == i; ++next) found(std::move(*next));
        if (const TagIndex earlier = overlaps[i]; earlier != kNoTag) {
            const Kept &mine = kept[i], &theirs = kept[earlier];
            const std::string line = lineOf(earlier, i);
            const bool same = theirs.kind == mine.kind && theirs.number == mine.number;
            const std::string what(TableName(KindInfo(mine.kind).table));
            found({i, Finding::Overlap,
                   same ? "the same address as " + line
                        : line + ", reaches the same " + what + " too"});
        }
        if (const TagIndex earlier = shared[i]; earlier != kNoTag) {
            found({i, Finding::SharedMemory,
                   "shares a PLC byte with " + lineOf(earlier, i) + ", through another table"});
        }
    }
}

}  // namespace plcmodbus
