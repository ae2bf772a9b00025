// The property table: for each property index, which record and field a value is stored in and
// how. The reader stores through it and the tag writer walks it in index order.
#ifndef VINTREL_FORMAT_PROPERTIES_H
#define VINTREL_FORMAT_PROPERTIES_H

#include <cstddef>
#include <cstdint>

#include "common.h"

namespace vtl {

enum PropertyIndex : int32_t {
    PropBold = 0,
    PropItalic = 1,
    PropUnderline = 2,
    PropLeftIndent = 3,
    PropRightIndent = 4,
    PropFirstIndent = 5,
    PropColumns = 6,
    PropPageNumberX = 7,
    PropPageNumberY = 8,
    PropPaperWidth = 9,
    PropPaperHeight = 10,
    PropMarginLeft = 11,
    PropMarginRight = 12,
    PropMarginTop = 13,
    PropMarginBottom = 14,
    PropPageNumberStart = 15,
    PropBreakType = 16,
    PropPageNumberFormat = 17,
    PropFacingPages = 18,
    PropLandscape = 19,
    PropJustification = 20,
    PropParaReset = 21,
    PropCharReset = 22,
    PropSectReset = 23,
    PropInTable = 24,
    PropFontSize = 25,
    PropFont = 26,
    PropBackColor = 27,
    PropForeColor = 28,
};

enum PropertyAction : uint8_t {
    ActionSpecial = 0, ///< resets a whole record
    ActionByte = 1,    ///< one-byte field, receives the low 8 bits
    ActionWord = 2,    ///< signed 32-bit field
};

enum PropertyRecord : uint8_t {
    RecChar = 0,
    RecPara = 1,
    RecSect = 2,
    RecDoc = 3,
};

/// One row of the property table. `field` is the byte offset of the field within its record,
/// which lets one routine store into, and read from, any field of any record; `index` is the
/// row's own property index, which lets the compiler check the order of the rows.
struct PropertyEntry {
    PropertyIndex index;
    PropertyAction action;
    PropertyRecord record;
    uint16_t field;
};

/// The rows of the table, indexed by property index; declared without a bound, so that the
/// definition's own rows give its size, which is checked against this count.
constexpr std::size_t propertyCount = 29;
extern VINTREL_INTERNAL const PropertyEntry propertyTable[];

} // namespace vtl

#endif
