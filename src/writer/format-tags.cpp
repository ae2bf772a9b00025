// Formatting tags: the walk over the property table that writes a tag for each property whose
// value changed since the last printed character, and the snapshot it compares against.
#include <cstring>

#include "entry/converter.h"

namespace vtl {

namespace {

const unsigned char *bytesOf(const CharProps &props) {
    return reinterpret_cast<const unsigned char *>(&props);
}
const unsigned char *bytesOf(const ParaProps &props) {
    return reinterpret_cast<const unsigned char *>(&props);
}

int32_t fieldValue(const unsigned char *record, const PropertyEntry &row) {
    if (row.action == ActionByte)
        return record[row.field];
    int32_t value = 0;
    std::memcpy(&value, record + row.field, sizeof value);
    return value;
}

const char *onOff(int32_t value) { return value != 0 ? "TRUE" : "FALSE"; }

const char *alignmentName(int32_t value) {
    switch (value) {
    case 0:
        return "Left";
    case 1:
        return "Right";
    case 2:
        return "Center";
    default:
        return "Justify";
    }
}

} // namespace

ConversionResult RtfConverter::emitFormatChanges() {
    // Outside every group no tags are written at all.
    const bool groupOpen = !savedStates.empty();
    for (std::size_t index = 0; groupOpen && index < propertyCount; ++index) {
        const PropertyEntry &row = propertyTable[index];
        if (row.action == ActionSpecial)
            continue;
        const unsigned char *current = nullptr;
        const unsigned char *last = nullptr;
        if (row.record == RecChar) {
            current = bytesOf(charProps);
            last = bytesOf(lastCharProps);
        } else if (row.record == RecPara) {
            current = bytesOf(paraProps);
            last = bytesOf(lastParaProps);
        } else {
            continue;
        }
        const int32_t now = fieldValue(current, row);
        // The first walk writes every tag, changed or not.
        if (now != fieldValue(last, row) || !tagsWritten) {
            if (ConversionResult r = writeTag(static_cast<uint32_t>(index), now); r != ResultOk)
                return r;
        }
    }
    tagsWritten = true;
    return ResultOk;
}

ConversionResult RtfConverter::writeTag(uint32_t index, int32_t value) {
    FormattedText tag;
    switch (index) {
    case PropBold:
        tag.append("{~F:Bold=");
        tag.appendString(onOff(value));
        break;
    case PropItalic:
        tag.append("{~F:Italic=");
        tag.appendString(onOff(value));
        break;
    case PropUnderline:
        tag.append("{~F:Underline=");
        tag.appendString(onOff(value));
        break;
    case PropFirstIndent:
        // Twips to points at 15 twips a unit, truncating toward zero.
        tag.append("{~A:Indent=");
        tag.appendDecimal(value / 15);
        break;
    case PropJustification:
        tag.append("{~A:");
        tag.appendString(alignmentName(value));
        break;
    case PropFontSize:
        tag.append("{~F:Size=");
        tag.appendDecimal(value / 2);
        break;
    case PropFont:
        tag.append("{~F:Name=\"");
        tag.appendString(fontTable.nameOf(value));
        tag.append("\",");
        tag.appendString(fontTable.familyOf(value));
        break;
    case PropForeColor:
        tag.append("{~F:Color=#");
        tag.appendHex6(static_cast<uint32_t>(colorTable.colorAt(static_cast<uint32_t>(value))));
        break;
    default:
        return ResultOk;
    }
    tag.append("}");
    return writeText(tag);
}

ConversionResult RtfConverter::takeSnapshot() {
    lastCharProps = charProps;
    lastParaProps = paraProps;
    lastSectProps = sectProps;
    lastDocProps = docProps;
    recordsChanged = false;
    return ResultOk;
}

} // namespace vtl
