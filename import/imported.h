// What an import gives: the located variables of a PLC program or a spreadsheet as the tag
// list every command reads (ADDRESS:TYPE, a tab, the name, a tab, the comment), and for
// each declaration that is not imported, the line, the variable and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert/canonical_address.h"
#include "convert/data_type.h"
#include "convert/result.h"

namespace plcmodbus::importing {

struct ImportedTag {
    std::string address;  // the tool's form: %MW100, %IX0.0
    DataType type;
    std::string name;
    std::string comment;
    std::string scope;        // the POU, configuration or resource it is declared in; may be empty
    CanonicalAddress at;      // what the address is: its kind and entity
    std::string fields = {};  // engineering fields as a tag list gives them: ";scale=0.1"
};

struct NotImported {
    std::string variable;
    std::string reason;
    std::string location = {};  // as the program writes it, when the declaration has one
};

// The longest array imported element by element: past it a declaration is refused, so that
// no input can ask for unbounded memory.
inline constexpr std::size_t kMostArrayElements = 65536;

// One declaration, in the order of the input.
struct Entry {
    std::size_t line = 0;
    std::optional<ImportedTag> tag;  // or, when it is not imported:
    NotImported problem;
    // Set: no declaration, only a remark on the input (a qualifier skipped); nothing lost.
    bool warning = false;
};

// The word locations of a program, imported or refused, and how many of them lie at odd
// offsets: a program that numbers its words one after another (%QW0, %QW1, %QW2) shows
// itself by them.
struct WordOffsets {
    std::size_t words = 0, odd = 0;
    void count(const Entry& entry);
};

// What to say once when most word offsets are odd; none otherwise. The mapping stays.
std::optional<std::string> WordNumberingNote(const WordOffsets& offsets);

// A located variable's location in the tool's form: "%MW100" for %MW100, "%IX0.0" for
// %I0.0 (a bit's size may be left out). Locations the address table has no words or bits
// for are refused, never guessed: other sizes (%MD4, %IB3, %ML0), more than one level
// (%QW0.0.0.0, %IX0.0.1) and incomplete ones (%I*).
Result<std::string> ToolLocation(std::string_view location);

// The type of a declaration, from its name as the program writes it: the elementary types
// with registers (INT, REAL, STRING[8], ...); anything else is refused with its reason.
Result<DataType> ImportedType(std::string_view name);

// The most array elements one import makes tags of, however many arrays there are.
inline constexpr std::size_t kMostImportedElements = std::size_t{1} << 20;

// The bounds of one dimension of an array: ARRAY [1..10] is {1, 10}.
struct Bounds {
    std::int64_t lowest, highest;
};

// A bound as a program writes it: an optional '-' and decimal digits, within 64 bits.
std::optional<std::int64_t> ParseBound(std::string_view text);

// One tag per element of an array, each at its own address from the first element's: bits
// one after the other, words by the registers of their type, the last dimension fastest.
// The elements are named NAME[i] or NAME[i,j]. Empty bounds, more than kMostArrayElements
// elements, more than `left` (what the import has left of kMostImportedElements, counted
// down here), or an element past the end of its area are refused.
Result<std::vector<ImportedTag>> ArrayElements(const ImportedTag& first,
                                               const std::vector<Bounds>& dimensions,
                                               std::size_t& left);

// Makes the tag of a located declaration, or says why it is none: a location the table has
// (ToolLocation) in the strict form a live command takes (no bit past 7, no word at an odd
// offset, inside its area), a type with registers (ImportedType), and the one fitting the
// other.
Result<ImportedTag> LocatedTag(std::string_view name, std::string_view location,
                               std::string_view typeName);
// The same for a type already known; without one, the address's own (u16, bool).
Result<ImportedTag> LocatedTag(std::string_view name, std::string_view location,
                               std::optional<DataType> type);

// Where a reader hands its entries, one at a time in the order of the input, so that no
// import holds them all.
using EntrySink = std::function<void(Entry&&)>;

// The deepest nesting of POUs, configurations and resources whose declarations are read:
// a program nests two or three; a declaration deeper is refused, so that no scope name
// grows with the input.
inline constexpr std::size_t kDeepestScope = 16;

// The path of a scope opened `depth` levels down inside `outer` (empty at the top):
// Config0 then Config0.Res0; an unnamed one adds nothing, and none is made kDeepestScope
// or more levels down, where no declaration is read.
std::string NestedScope(const std::string& outer, std::string_view name, std::size_t depth);
// Why a declaration inside `depth` scopes is not read, or nothing when it is.
std::optional<std::string> TooDeep(std::size_t depth);

// Hands on a located tag at `line`, or one tag per element when `dimensions` make it an
// array, or why the array is not imported.
void HandLocated(std::size_t line, ImportedTag&& tag, const std::vector<Bounds>& dimensions,
                 std::size_t& left, const EntrySink& sink);

// Names that two scopes both declare take their scope (Main.Speed): every imported name
// stays one tag's. A reader lets this see every tag of its input first, then hands each
// entry through it.
class ScopedNames {
public:
    void see(const ImportedTag& tag);
    // The entry with its name qualified where it is repeated, or refused when its line
    // would be longer than a tag list holds, handed to `sink`.
    void hand(Entry&& entry, const EntrySink& sink) const;

private:
    struct Seen {
        std::size_t scope;  // the index, in scopeIndex_, of the first scope declaring it
        bool repeated = false;
    };
    std::unordered_map<std::string, std::size_t> scopeIndex_;
    std::unordered_map<std::string, Seen> names_;
};

// Reads one input twice through `read`: first to let ScopedNames see every tag (seeing:
// true; what only the list needs, such as comments, may be left out), then handing each
// entry on to `sink` through it.
void ReadNamesFirst(const std::function<void(const EntrySink&, bool seeing)>& read,
                    const EntrySink& sink);

// Collects what a reader hands on, for a caller that wants the whole list.
struct CollectedEntries {
    std::vector<Entry> entries;
    EntrySink sink() {
        return [this](Entry&& e) { entries.push_back(std::move(e)); };
    }
};

// A tag's address with its type, as the tag list writes it: %MW10:f32.
std::string TypedAddress(const ImportedTag& tag);

// The tag list: one line a tag; each entry not imported as a comment line
// "# not imported: line N, NAME: REASON". Tabs and line breaks in names and comments
// become blanks, so that every tag stays one line of three fields.
void WriteTagLine(const Entry& entry, std::ostream& out);
void WriteTagList(const std::vector<Entry>& entries, std::ostream& out);

// "line N, NAME: REASON", as the messages about an entry not imported say it; a name too
// long to read in a message is cut, marked with "...".
std::string ProblemText(const Entry& entry);

}  // namespace plcmodbus::importing
