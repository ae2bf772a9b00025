// The font table: entries built piece by piece inside the font table destination, and lookups
// that fall back to a default font.
#include "tables/font-table.h"

#include <iterator>
#include <utility>

namespace vtl {

namespace {

// The generic family text of each family code, in the order of the codes; any other code reads
// as sans-serif.
struct FamilyText {
    FontFamily code;
    const char *text;
};

// clang-format off
constexpr FamilyText familyTexts[] = {
//   code          text
    {FamilyNil,    "sans-serif"},
    {FamilyRoman,  "serif"},
    {FamilySwiss,  "sans-serif"},
    {FamilyModern, "monospace"},
    {FamilyScript, "cursive"},
    {FamilyDecor,  "fantasy"},
    {FamilyTech,   "Symbol"},
    {FamilyBidi,   "Mariam"},
};
// clang-format on

constexpr bool eachRowAtItsCode() {
    for (std::size_t i = 0; i < std::size(familyTexts); ++i) {
        if (familyTexts[i].code != static_cast<int32_t>(i))
            return false;
    }
    return true;
}
static_assert(std::size(familyTexts) == FamilyBidi + 1, "a text for every family code");
static_assert(eachRowAtItsCode(), "row i holds the text of family code i");

const std::string fallbackName = "Arial";
const std::string fallbackFamily = "sans-serif";
const FontEntry fallbackEntry{fallbackFamily, fallbackName, -1};

/// What an entry of the map costs beyond the heap bytes of its texts: the map's node, with its
/// links and colour.
/// (The node holds the number, padded to a word, and the entry's two strings and charset, the
/// charset padded to a word.)
constexpr std::size_t nodeCost =
    allocationCost(counted::word + 2 * counted::string + counted::word + 4 * counted::word);

} // namespace

FontTable::FontTable(MemoryBudget &memory) : budget(memory) { reset(); }

void FontTable::reset() {
    pendingEntry.name.clear();
    pendingEntry.family.clear();
    pendingEntry.charset = -1;
    pendingNumber = 0;
}

void FontTable::appendNameChar(int c) {
    std::string &name = pendingEntry.name;
    const char byte = static_cast<char>(static_cast<unsigned>(c) & 0xFFu);
    if (name.size() < nameCapacity.value()) {
        name.push_back(byte);
        return;
    }
    // The name grows: its new block, at most twice the old one, is held beside the old one
    // while the name moves.
    growWithin(
        budget, nameCapacity.heapBytes(), allocationCost(2 * nameCapacity.value() + 2),
        [&] {
            name.push_back(byte);
            nameCapacity.grow(name.size());
        },
        [&] { return nameCapacity.heapBytes(); });
}

void FontTable::setFamily(int32_t code) {
    const bool known = code >= 0 && static_cast<std::size_t>(code) < std::size(familyTexts);
    pendingEntry.family = familyTexts[known ? code : FamilyNil].text;
}

void FontTable::setNumber(int32_t n) { pendingNumber = n; }

void FontTable::commitEntry() {
    if (pendingEntry.name.empty())
        pendingEntry.name = fallbackName;
    if (pendingEntry.family.empty())
        pendingEntry.family = fallbackFamily;
    // The first definition of a number wins; later ones are dropped. The name's heap bytes
    // were taken as it grew and go with it into the map, or back to the budget.
    if (entries.find(pendingNumber) == entries.end() && budget.take(nodeCost))
        entries.emplace(pendingNumber, std::move(pendingEntry));
    else
        budget.give(nameCapacity.heapBytes());
    // Swapped, not assigned: an assignment may keep the old block.
    std::string().swap(pendingEntry.name);
    nameCapacity.release();
    std::string().swap(pendingEntry.family);
    reset();
}

const FontEntry &FontTable::entryOf(int32_t n) const {
    const auto it = entries.find(n);
    return it == entries.end() ? fallbackEntry : it->second;
}

} // namespace vtl
