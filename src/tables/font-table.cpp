// The font table: entries built piece by piece inside the font table destination, and lookups
// that fall back to a default font.
#include "tables/font-table.h"

#include <iterator>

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

} // namespace

FontTable::FontTable() { reset(); }

void FontTable::reset() {
    pendingEntry.name.clear();
    pendingEntry.family.clear();
    pendingNumber = 0;
}

void FontTable::appendNameChar(int c) {
    pendingEntry.name.push_back(static_cast<char>(static_cast<unsigned>(c) & 0xFFu));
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
    // The first definition of a number wins; later ones are dropped.
    if (entries.find(pendingNumber) == entries.end())
        entries.emplace(pendingNumber, std::move(pendingEntry));
    pendingEntry = FontEntry{};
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
