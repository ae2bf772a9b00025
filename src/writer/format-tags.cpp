// Formatting tags: the walk over the property table that writes a tag for each property whose
// value changed since the last printed character, and the snapshot it compares against.
#include <cstring>

#include "writer/output-sink.h"

namespace vtl {

namespace {

/// The character and the paragraph record side by side, as a walk reads them: the paragraph
/// record's fields come after the character record's bytes.
struct JoinedRecords {
    /// Room for a four-byte read at the last field's offset.
    unsigned char bytes[sizeof(CharProps) + sizeof(ParaProps) + 4] = {};

    JoinedRecords(const CharProps &character, const ParaProps &paragraph) {
        std::memcpy(bytes, &character, sizeof character);
        std::memcpy(bytes + sizeof character, &paragraph, sizeof paragraph);
    }
};

/// A row of the property table that a walk compares: its index, and where and how its field
/// is read from the joined records.
struct ComparedRow {
    uint32_t index;
    uint32_t mask; ///< the bits of a four-byte read that belong to the field
    uint16_t offset;

    /// The field as a byte (0 to 255) for ActionByte rows, as a signed 32-bit integer else.
    int32_t valueIn(const JoinedRecords &records) const {
        uint32_t value = 0;
        std::memcpy(&value, records.bytes + offset, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        if (mask == 0xFFu)
            value >>= 24;
#endif
        return static_cast<int32_t>(value & mask);
    }
};

struct ComparedRows {
    ComparedRow rows[propertyCount];
    std::size_t count;
    static_assert(propertyCount <= 32, "a walk keeps one bit per row");
};

// The rows a walk compares, in index order: those of the character and the paragraph record
// that store a field. Taken from the property table once, so the walk skips the other rows
// without looking at them.
const ComparedRows &comparedRows() {
    static const ComparedRows list = [] {
        ComparedRows rows{};
        for (std::size_t index = 0; index < propertyCount; ++index) {
            const PropertyEntry &row = propertyTable[index];
            if (row.action == ActionSpecial || (row.record != RecChar && row.record != RecPara))
                continue;
            const std::size_t offset =
                row.record == RecChar ? row.field : sizeof(CharProps) + row.field;
            const uint32_t mask = row.action == ActionByte ? 0xFFu : 0xFFFFFFFFu;
            rows.rows[rows.count++] =
                ComparedRow{static_cast<uint32_t>(index), mask, static_cast<uint16_t>(offset)};
        }
        return rows;
    }();
    return list;
}

void appendOnOff(FormattedText &tag, int32_t value) {
    if (value != 0)
        tag.append("TRUE");
    else
        tag.append("FALSE");
}

void appendAlignment(FormattedText &tag, int32_t value) {
    switch (value) {
    case JustifyLeft:
        tag.append("Left");
        break;
    case JustifyRight:
        tag.append("Right");
        break;
    case JustifyCenter:
        tag.append("Center");
        break;
    default:
        tag.append("Justify");
        break;
    }
}

} // namespace

ConversionResult RtfConverter::emitFormatChanges() {
    // Every compared row names a field of the character or the paragraph record, and every
    // field of the two is compared; when both records equal the snapshot, no row differs.
    if (tagsWritten && charProps == lastCharProps && paraProps == lastParaProps)
        return ResultOk;
    // Outside every group no tags are written at all.
    if (!savedStates.empty()) {
        const ComparedRows &compared = comparedRows();
        const JoinedRecords current(charProps, paraProps);
        const JoinedRecords last(lastCharProps, lastParaProps);
        // First which rows differ, without a branch per row; the first walk writes every tag,
        // changed or not.
        uint32_t differing = 0;
        for (std::size_t i = 0; i < compared.count; ++i) {
            const ComparedRow &row = compared.rows[i];
            differing |= static_cast<uint32_t>(row.valueIn(current) != row.valueIn(last)) << i;
        }
        if (!tagsWritten)
            differing = (uint32_t{1} << compared.count) - 1;
        for (std::size_t i = 0; differing != 0; ++i, differing >>= 1) {
            if ((differing & 1u) == 0)
                continue;
            const ComparedRow &row = compared.rows[i];
            if (ConversionResult r = writeTag(row.index, row.valueIn(current)); r != ResultOk)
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
        appendOnOff(tag, value);
        break;
    case PropItalic:
        tag.append("{~F:Italic=");
        appendOnOff(tag, value);
        break;
    case PropUnderline:
        tag.append("{~F:Underline=");
        appendOnOff(tag, value);
        break;
    case PropFirstIndent:
        // Twips to points at 15 twips a unit, truncating toward zero.
        tag.append("{~A:Indent=");
        tag.appendDecimal(value / 15);
        break;
    case PropJustification:
        tag.append("{~A:");
        appendAlignment(tag, value);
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
