// The font table: entries built piece by piece inside the font table destination, and lookups
// that fall back to a default font.
#include "tables/font-table.h"

#include <iterator>
#include <utility>

namespace vtl {

namespace {

// clang-format off
// The generic family text of each family code; any other code reads as sans-serif.
constexpr const char *familyTexts[] = {
    /* 0 fnil    */ "sans-serif",
    /* 1 froman  */ "serif",
    /* 2 fswiss  */ "sans-serif",
    /* 3 fmodern */ "monospace",
    /* 4 fscript */ "cursive",
    /* 5 fdecor  */ "fantasy",
    /* 6 ftech   */ "Symbol",
    /* 7 fbidi   */ "Mariam",
};
// clang-format on
static_assert(std::size(familyTexts) == 8);

const std::string fallbackName = "Arial";
const std::string fallbackFamily = "sans-serif";

/// What an entry of the map costs beyond the heap bytes of its texts: the map's node, with its
/// links and colour.
constexpr std::size_t nodeCost =
    allocationCost(sizeof(std::pair<const int32_t, FontEntry>) + 4 * sizeof(void *));

} // namespace

FontTable::FontTable(MemoryBudget &memory) : budget(memory) { reset(); }

void FontTable::reset() {
    pendingEntry.name.clear();
    pendingEntry.family.clear();
    pendingNumber = 0;
}

void FontTable::appendNameChar(int c) {
    std::string &name = pendingEntry.name;
    const char byte = static_cast<char>(static_cast<unsigned>(c) & 0xFFu);
    if (name.size() < name.capacity()) {
        name.push_back(byte);
        return;
    }
    // The name grows: its new block, at most twice the old one, is held beside the old one
    // while the name moves.
    const std::size_t before = heapBytes(name);
    const std::size_t bound = allocationCost(2 * name.capacity() + 2);
    if (!budget.take(bound))
        return;
    name.push_back(byte);
    budget.settle(bound + before, heapBytes(name));
}

void FontTable::setFamily(int32_t code) {
    const bool known = code >= 0 && static_cast<std::size_t>(code) < std::size(familyTexts);
    pendingEntry.family = known ? familyTexts[code] : familyTexts[0];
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
        budget.give(heapBytes(pendingEntry.name));
    // Swapped, not assigned: an assignment may keep the old block.
    std::string().swap(pendingEntry.name);
    std::string().swap(pendingEntry.family);
    reset();
}

const std::string &FontTable::nameOf(int32_t n) const {
    const auto it = entries.find(n);
    return it == entries.end() ? fallbackName : it->second.name;
}

const std::string &FontTable::familyOf(int32_t n) const {
    const auto it = entries.find(n);
    return it == entries.end() ? fallbackFamily : it->second.family;
}

} // namespace vtl
