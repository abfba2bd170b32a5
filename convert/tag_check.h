// The check of a whole tag list before commissioning: every line's own problems, and the
// pairs of tags that reach the same Modbus entity or share a PLC byte through two tables.
// A tag reaches every register of its type (%MW100:REAL reaches %MW102 too).
// Tags are checked as they come, against the first tag at each entity and byte, so that a
// list of any length is checked in one pass and in memory bounded by the tables' size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Checks a list one tag at a time, in the list's order: a tag's findings are all known as
// soon as it is added, since every finding between two tags is on the later one and names
// the earliest. What it keeps does not grow with the list: for every Modbus entity and PLC
// byte, which tag reached it first, and of each such tag what a detail says of it.
class TagChecker {
public:
    // `lists` names the lists the tags come from, when they are several: a detail that
    // names a line of another list than the tag's own names that list too. It must outlive
    // the checker.
    explicit TagChecker(std::span<const std::string> lists = {});
    ~TagChecker();
    TagChecker(TagChecker&&) noexcept;
    TagChecker& operator=(TagChecker&&) noexcept;

    // The findings of the next tag, in the order of Finding, each handed to `found`; their
    // `tag` counts the tags added before.
    void add(const ListedTag& tag, const std::function<void(TagFinding&&)>& found);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The findings of the tags, in the order of the tags and, for one tag, of Finding.
std::vector<TagFinding> CheckTags(const std::vector<ListedTag>& tags,
                                  std::span<const std::string> lists = {});

}  // namespace plcmodbus
