// The property table, the generic store that control words of the property kind go through, and
// the three record resets.
#include "format/properties.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "converter.h"
#include "format/records.h"

namespace vtl {

// Gives the byte offset that applyProperty adds to the start of the record found by recordBytes.
// The type named here must be the one the row's record column stands for, and the action must
// match the field's width: one byte for ActionByte, four for ActionWord. The group stack's
// fieldBits reads the same rows to tell fields from padding, so a change in a record field without
// a row would go unnoticed on its compact levels.
#define FIELD(type, name) static_cast<uint16_t>(offsetof(type, name))

// clang-format off
constexpr PropertyEntry propertyTable[] = {
//   index                 action         record   field
    {PropBold,             ActionByte,    RecChar, FIELD(CharProps, bold)},
    {PropItalic,           ActionByte,    RecChar, FIELD(CharProps, italic)},
    {PropUnderline,        ActionByte,    RecChar, FIELD(CharProps, underline)},
    {PropLeftIndent,       ActionWord,    RecPara, FIELD(ParaProps, leftIndent)},
    {PropRightIndent,      ActionWord,    RecPara, FIELD(ParaProps, rightIndent)},
    {PropFirstIndent,      ActionWord,    RecPara, FIELD(ParaProps, firstIndent)},
    {PropColumns,          ActionWord,    RecSect, FIELD(SectProps, columns)},
    {PropPageNumberX,      ActionWord,    RecSect, FIELD(SectProps, pageNumberX)},
    {PropPageNumberY,      ActionWord,    RecSect, FIELD(SectProps, pageNumberY)},
    {PropPaperWidth,       ActionWord,    RecDoc,  FIELD(DocProps, paperWidth)},
    {PropPaperHeight,      ActionWord,    RecDoc,  FIELD(DocProps, paperHeight)},
    {PropMarginLeft,       ActionWord,    RecDoc,  FIELD(DocProps, marginLeft)},
    {PropMarginRight,      ActionWord,    RecDoc,  FIELD(DocProps, marginRight)},
    {PropMarginTop,        ActionWord,    RecDoc,  FIELD(DocProps, marginTop)},
    {PropMarginBottom,     ActionWord,    RecDoc,  FIELD(DocProps, marginBottom)},
    {PropPageNumberStart,  ActionWord,    RecDoc,  FIELD(DocProps, pageNumberStart)},
    {PropBreakType,        ActionByte,    RecSect, FIELD(SectProps, breakType)},
    {PropPageNumberFormat, ActionByte,    RecSect, FIELD(SectProps, pageNumberFormat)},
    {PropFacingPages,      ActionByte,    RecDoc,  FIELD(DocProps, facingPages)},
    {PropLandscape,        ActionByte,    RecDoc,  FIELD(DocProps, landscape)},
    {PropJustification,    ActionByte,    RecPara, FIELD(ParaProps, justification)},
    {PropParaReset,        ActionSpecial, RecPara, 0},
    {PropCharReset,        ActionSpecial, RecChar, 0},
    {PropSectReset,        ActionSpecial, RecSect, 0},
    {PropInTable,          ActionByte,    RecPara, FIELD(ParaProps, inTable)},
    {PropFontSize,         ActionWord,    RecChar, FIELD(CharProps, fontSize)},
    {PropFont,             ActionWord,    RecChar, FIELD(CharProps, fontNumber)},
    {PropBackColor,        ActionWord,    RecChar, FIELD(CharProps, backColor)},
    {PropForeColor,        ActionWord,    RecChar, FIELD(CharProps, foreColor)},
};
// clang-format on
#undef FIELD

namespace {
// Evaluated at compile time. applyProperty subscripts the table with the property index and never
// searches it, so two swapped rows would send values to the wrong fields.
constexpr bool eachRowAtItsIndex() {
    for (std::size_t i = 0; i < std::size(propertyTable); ++i) {
        if (propertyTable[i].index != static_cast<int32_t>(i))
            return false;
    }
    return true;
}
} // namespace
// Needed beside the order check, which walks only the rows present and would pass with the last
// row missing.
static_assert(std::size(propertyTable) == propertyCount, "a row for every property index");
static_assert(eachRowAtItsIndex(), "row i holds property index i");

unsigned char *RtfConverter::recordBytes(PropertyRecord record) {
    // Looked up rather than chosen by a switch: the records a document's words store into
    // follow no pattern a branch could learn.
    return record < std::size(recordAt) ? recordAt[record] : nullptr;
}

// Stores one value through its table row and marks the property due only if the stored field
// changes. In a skipped destination it returns before looking at the index, so nothing is stored
// or reset there.
ConversionResult RtfConverter::applyProperty(int32_t index, int32_t value) {
    if (destination == DestSkip)
        return ResultOk;
    if (index < 0 || static_cast<std::size_t>(index) >= propertyCount)
        return ResultBadTableEntry;
    const PropertyEntry &row = propertyTable[index];
    unsigned char *target = recordBytes(row.record);
    // Special rows go on without a target, since they replace a whole record by name.
    if (target == nullptr && row.action != ActionSpecial)
        return ResultBadTableEntry;
    switch (row.action) {
    case ActionSpecial:
        return applySpecialProperty(index, value);
    case ActionByte: {
        // One-byte fields keep the low 8 bits: the value is cut, not clamped.
        const auto byte = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
        // Compared after the cut: 256 becomes 0, so a field already at 0 stays as it is and
        // nothing is marked.
        if (target[row.field] != byte) {
            target[row.field] = byte;
            // One bit per property index: PropItalic is row 1 and gives 2. The table's 29 rows end
            // at bit 28, so they fit 32 bits.
            writer.markDue(uint32_t{1} << index);
        }
        return ResultOk;
    }
    case ActionWord:
        // Inside the font table \f numbers the font being defined instead of selecting one.
        if (destination == DestFontTable && index == PropFont) {
            // Returns before the store, so the current character font keeps its number and no
            // property is marked.
            fontTable.setNumber(value);
            return ResultOk;
        }
        int32_t before = 0;
        // Copied as bytes because the target is only a byte pointer into the record.
        std::memcpy(&before, target + row.field, sizeof before);
        if (before != value) {
            std::memcpy(target + row.field, &value, sizeof value);
            writer.markDue(uint32_t{1} << index);
        }
        return ResultOk;
    }
    return ResultBadTableEntry;
}

// Resets one whole record to its defaults.
ConversionResult RtfConverter::applySpecialProperty(int32_t index, int32_t /*value*/) {
    switch (index) {
    case PropParaReset:
        paraProps = ParaProps{};
        break;
    case PropCharReset:
        charProps = CharProps{};
        // Must follow the reset, which would overwrite it.
        charProps.fontSize = initialFontSize;
        break;
    case PropSectReset:
        sectProps = SectProps{};
        break;
    default:
        return ResultBadTableEntry;
    }
    // Replaces the per-property marks: the fields are not compared, so this runs even if the
    // record already held its defaults.
    writer.markRecordsReplaced();
    return ResultOk;
}

} // namespace vtl
