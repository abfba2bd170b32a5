// The check of a whole tag list before commissioning: every line's own problems, and the
// pairs of tags that reach the same Modbus entity or share a PLC byte through two tables.
// A tag reaches every register of its type (%MW100:REAL reaches %MW102 too).
// Sorts instead of comparing every pair, so a list of any length takes memory in
// proportion to its tags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plcmodbus {

// In the order a line's findings are written.
enum class Finding {
    NotAnAddress,
    BadType,
    NonCanonical,
    HalfRegister,
    Unreachable,
    OutsideArea,
    Overlap,
    SharedMemory
};

inline constexpr std::array<std::string_view, 8> kFindingNames{
    "not-an-address", "bad-type",     "non-canonical", "half-register",
    "unreachable",    "outside-area", "overlap",       "shared-memory"};

constexpr std::string_view FindingName(Finding finding) {
    return kFindingNames[static_cast<std::size_t>(finding)];
}

struct ListedTag {
    std::size_t line;        // its line number, for the details that name it
    std::string address;     // as the list gives it, with its type when it names one
    bool unread = false;     // the line was too long to be read: no address
    std::uint32_t list = 0;  // which of the lists checked together holds it
};

struct TagFinding {
    std::size_t tag;  // index into the checked tags
    Finding finding;
    std::string detail;
};

// The findings of the tags, in the order of the tags and, for one tag, of Finding.
// `lists` names the lists the tags come from, when they are several: a detail that names
// a line of another list than the tag's own names that list too.
std::vector<TagFinding> CheckTags(const std::vector<ListedTag>& tags,
                                  std::span<const std::string> lists = {});
// The same findings in the same order, each handed to `found` as soon as it is known,
// for a list too long to hold all its findings.
void ForEachFinding(const std::vector<ListedTag>& tags,
                    const std::function<void(TagFinding&&)>& found,
                    std::span<const std::string> lists = {});

}  // namespace plcmodbus
