// The fonts a document declares: font number to name and generic family.
#ifndef VINTREL_TABLES_FONT_TABLE_H
#define VINTREL_TABLES_FONT_TABLE_H

#include <cstdint>
#include <map>
#include <string>

#include "memory-budget.h"

namespace vtl {

/// The generic family codes that the family control words give a font; each one's text is
/// beside it in the font table's list of families.
enum FontFamily : int32_t {
    FamilyNil = 0,    ///< \fnil, and any code not listed
    FamilyRoman = 1,  ///< \froman
    FamilySwiss = 2,  ///< \fswiss
    FamilyModern = 3, ///< \fmodern
    FamilyScript = 4, ///< \fscript
    FamilyDecor = 5,  ///< \fdecor
    FamilyTech = 6,   ///< \ftech
    FamilyBidi = 7,   ///< \fbidi
};

struct FontEntry {
    std::string family; ///< generic family text, such as "serif"
    std::string name;   ///< the font name, every byte as read
    /// The \fcharset of the font, -1 when it gives none; read only by the UTF-8 form.
    int32_t charset = -1;
};

class FontTable {
public:
    explicit FontTable(MemoryBudget &memory);
    ~FontTable() = default;
    FontTable(const FontTable &) = delete;
    FontTable &operator=(const FontTable &) = delete;

    /// Empties the entry being built.
    void reset();
    /// Appends the low byte of `c` to the name of the entry being built; drops it when the
    /// memory budget has no room for it, which exhausts the budget.
    void appendNameChar(int c);
    /// Gives the entry being built the family text of `code`.
    void setFamily(int32_t code);
    /// Gives the entry being built its charset (\fcharset).
    void setCharset(int32_t charset) { pendingEntry.charset = charset; }
    /// The charset of the entry being built, -1 when it has none yet.
    int32_t pendingCharset() const { return pendingEntry.charset; }
    /// Gives the entry being built its number.
    void setNumber(int32_t n);
    /// Stores the entry being built, unless its number is already defined or the memory budget
    /// has no room for it, and starts a new one.
    void commitEntry();

    /// Font `n`: its name and generic family, "Arial" and "sans-serif" when there is none. An
    /// entry once stored is never changed, moved or removed while the table lives, so its
    /// address stands for its texts.
    const FontEntry &entryOf(int32_t n) const;
    /// The number of entries stored so far, which only grows: while it stays the same, every
    /// number keeps its entry.
    uint32_t entryCount() const { return static_cast<uint32_t>(entries.size()); }

private:
    MemoryBudget &budget;
    std::map<int32_t, FontEntry> entries;
    FontEntry pendingEntry;
    TextCapacity nameCapacity; ///< of pendingEntry.name, as the budget counts it
    int32_t pendingNumber = 0;
};

} // namespace vtl

#endif
