// The property table, the generic store that control words of the property kind go through, and
// the three record resets.
#include "reader/properties.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "converter.h"
#include "reader/records.h"

namespace vtl {

#define FIELD(type, name) static_cast<uint16_t>(offsetof(type, name))

// clang-format off
const PropertyEntry propertyTable[propertyCount] = {
//   action          record   field
    {ActionByte,    RecChar, FIELD(CharProps, bold)},             // PropBold
    {ActionByte,    RecChar, FIELD(CharProps, italic)},           // PropItalic
    {ActionByte,    RecChar, FIELD(CharProps, underline)},        // PropUnderline
    {ActionWord,    RecPara, FIELD(ParaProps, leftIndent)},       // PropLeftIndent
    {ActionWord,    RecPara, FIELD(ParaProps, rightIndent)},      // PropRightIndent
    {ActionWord,    RecPara, FIELD(ParaProps, firstIndent)},      // PropFirstIndent
    {ActionWord,    RecSect, FIELD(SectProps, columns)},          // PropColumns
    {ActionWord,    RecSect, FIELD(SectProps, pageNumberX)},      // PropPageNumberX
    {ActionWord,    RecSect, FIELD(SectProps, pageNumberY)},      // PropPageNumberY
    {ActionWord,    RecDoc,  FIELD(DocProps, paperWidth)},        // PropPaperWidth
    {ActionWord,    RecDoc,  FIELD(DocProps, paperHeight)},       // PropPaperHeight
    {ActionWord,    RecDoc,  FIELD(DocProps, marginLeft)},        // PropMarginLeft
    {ActionWord,    RecDoc,  FIELD(DocProps, marginRight)},       // PropMarginRight
    {ActionWord,    RecDoc,  FIELD(DocProps, marginTop)},         // PropMarginTop
    {ActionWord,    RecDoc,  FIELD(DocProps, marginBottom)},      // PropMarginBottom
    {ActionWord,    RecDoc,  FIELD(DocProps, pageNumberStart)},   // PropPageNumberStart
    {ActionByte,    RecSect, FIELD(SectProps, breakType)},        // PropBreakType
    {ActionByte,    RecSect, FIELD(SectProps, pageNumberFormat)}, // PropPageNumberFormat
    {ActionByte,    RecDoc,  FIELD(DocProps, facingPages)},       // PropFacingPages
    {ActionByte,    RecDoc,  FIELD(DocProps, landscape)},         // PropLandscape
    {ActionByte,    RecPara, FIELD(ParaProps, justification)},    // PropJustification
    {ActionSpecial, RecPara, 0},                                  // PropParaReset
    {ActionSpecial, RecChar, 0},                                  // PropCharReset
    {ActionSpecial, RecSect, 0},                                  // PropSectReset
    {ActionByte,    RecPara, FIELD(ParaProps, inTable)},          // PropInTable
    {ActionWord,    RecChar, FIELD(CharProps, fontSize)},         // PropFontSize
    {ActionWord,    RecChar, FIELD(CharProps, fontNumber)},       // PropFont
    {ActionWord,    RecChar, FIELD(CharProps, backColor)},        // PropBackColor
    {ActionWord,    RecChar, FIELD(CharProps, foreColor)},        // PropForeColor
};
// clang-format on
static_assert(std::size(propertyTable) == 29);

#undef FIELD

unsigned char *RtfConverter::recordBytes(PropertyRecord record) {
    switch (record) {
    case RecChar:
        return reinterpret_cast<unsigned char *>(&charProps);
    case RecPara:
        return reinterpret_cast<unsigned char *>(&paraProps);
    case RecSect:
        return reinterpret_cast<unsigned char *>(&sectProps);
    case RecDoc:
        return reinterpret_cast<unsigned char *>(&docProps);
    }
    return nullptr;
}

ConversionResult RtfConverter::applyProperty(int32_t index, int32_t value) {
    if (destination == DestSkip)
        return ResultOk;
    if (index < 0 || static_cast<std::size_t>(index) >= propertyCount)
        return ResultBadTableEntry;
    const PropertyEntry &row = propertyTable[index];
    unsigned char *target = recordBytes(row.record);
    if (target == nullptr && row.action != ActionSpecial)
        return ResultBadTableEntry;
    switch (row.action) {
    case ActionSpecial:
        return applySpecialProperty(index, value);
    case ActionByte: {
        // One-byte fields keep the low 8 bits: the value is cut, not clamped.
        const auto byte = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
        std::memcpy(target + row.field, &byte, sizeof byte);
        recordsChanged = true;
        return ResultOk;
    }
    case ActionWord:
        // Inside the font table \f numbers the font being defined instead of selecting one.
        if (destination == DestFontTable && index == PropFont) {
            fontTable.setNumber(value);
            return ResultOk;
        }
        std::memcpy(target + row.field, &value, sizeof value);
        recordsChanged = true;
        return ResultOk;
    }
    return ResultBadTableEntry;
}

ConversionResult RtfConverter::applySpecialProperty(int32_t index, int32_t /*value*/) {
    switch (index) {
    case PropParaReset:
        paraProps = ParaProps{};
        break;
    case PropCharReset:
        charProps = CharProps{};
        charProps.fontSize = initialFontSize;
        break;
    case PropSectReset:
        sectProps = SectProps{};
        break;
    default:
        return ResultBadTableEntry;
    }
    recordsChanged = true;
    return ResultOk;
}

} // namespace vtl
