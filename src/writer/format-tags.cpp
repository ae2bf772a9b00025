// Formatting tags: the walk over the property table that writes a tag for each property whose
// value changed since the last printed character, and the snapshot it compares against.
#include <cstring>

#include "byte-scan.h"
#include "writer/output-sink.h"

namespace vtl {

namespace {

/// The number of the lowest set bit of `bits`, which is not zero.
unsigned lowestSetBit(uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctzll(bits));
#else
    unsigned bit = 0;
    while ((bits & 1u) == 0) {
        bits >>= 1;
        ++bit;
    }
    return bit;
#endif
}

/// The character and the paragraph record side by side, as a walk reads them: the paragraph
/// record's fields come after the character record's bytes, both at a multiple of eight.
struct JoinedRecords {
    static constexpr std::size_t paragraphAt = (sizeof(CharProps) + 7) / 8 * 8;
    /// Room for a four-byte read at the last field's offset, in whole eight-byte words.
    static constexpr std::size_t size = (paragraphAt + sizeof(ParaProps) + 4 + 7) / 8 * 8;
    unsigned char bytes[size] = {};

    JoinedRecords(const CharProps &character, const ParaProps &paragraph) {
        std::memcpy(bytes, &character, sizeof character);
        std::memcpy(bytes + paragraphAt, &paragraph, sizeof paragraph);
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
    /// The bit of a byte that no compared field covers: padding, or a field of no row.
    static constexpr uint8_t noRow = 31;
    ComparedRow rows[propertyCount];
    std::size_t count;
    /// For each byte of the joined records, the number of the compared row whose field holds
    /// it, or noRow.
    uint8_t rowOfByte[JoinedRecords::size];
    static_assert(propertyCount < noRow, "a walk keeps one bit per row, and one for no row");

    /// One bit for each compared row whose field differs between the two.
    uint32_t differingRows(const JoinedRecords &a, const JoinedRecords &b) const {
        uint32_t differing = 0;
        if constexpr (!fastPaths) {
            for (std::size_t i = 0; i < count; ++i)
                differing |= uint32_t{rows[i].valueIn(a) != rows[i].valueIn(b)} << i;
            return differing;
        }
        // Few fields change between two printed characters: the walk goes over the bytes that
        // differ, eight at a time, rather than over the rows.
        for (std::size_t at = 0; at < JoinedRecords::size; at += 8) {
            uint64_t changed = loadLittleEndian64(a.bytes + at) ^ loadLittleEndian64(b.bytes + at);
            while (changed != 0) {
                const unsigned byte = lowestSetByte(changed);
                differing |= uint32_t{1} << rowOfByte[at + byte];
                changed &= ~(uint64_t{0xFF} << (8 * byte));
            }
        }
        return differing & ((uint32_t{1} << count) - 1);
    }

    static unsigned lowestSetByte(uint64_t bits) { return lowestSetBit(bits) / 8; }
};

// The rows a walk compares, in index order: those of the character and the paragraph record
// that store a field. Taken from the property table once, so the walk skips the other rows
// without looking at them.
const ComparedRows &comparedRows() {
    static const ComparedRows list = [] {
        ComparedRows rows{};
        for (auto &row : rows.rowOfByte)
            row = ComparedRows::noRow;
        for (std::size_t index = 0; index < propertyCount; ++index) {
            const PropertyEntry &row = propertyTable[index];
            if (row.action == ActionSpecial || (row.record != RecChar && row.record != RecPara))
                continue;
            const std::size_t offset =
                row.record == RecChar ? row.field : JoinedRecords::paragraphAt + row.field;
            const uint32_t mask = row.action == ActionByte ? 0xFFu : 0xFFFFFFFFu;
            const std::size_t width = row.action == ActionByte ? 1 : 4;
            for (std::size_t byte = offset; byte < offset + width; ++byte)
                rows.rowOfByte[byte] = static_cast<uint8_t>(rows.count);
            rows.rows[rows.count++] =
                ComparedRow{static_cast<uint32_t>(index), mask, static_cast<uint16_t>(offset)};
        }
        return rows;
    }();
    return list;
}

} // namespace

ConversionResult RtfConverter::emitFormatChanges() {
    // Every compared row names a field of the character or the paragraph record, and every
    // field of the two is compared; when both records equal the snapshot, no row differs.
    if (fastPaths && tagsWritten && charProps == lastCharProps && paraProps == lastParaProps)
        return ResultOk;
    // Outside every group no tags are written at all.
    if (!savedStates.empty()) {
        const ComparedRows &compared = comparedRows();
        const JoinedRecords current(charProps, paraProps);
        // The first walk writes every tag, changed or not.
        uint32_t differing = (uint32_t{1} << compared.count) - 1;
        if (tagsWritten)
            differing =
                compared.differingRows(current, JoinedRecords(lastCharProps, lastParaProps));
        for (; differing != 0; differing &= differing - 1) {
            const ComparedRow &row = compared.rows[lowestSetBit(differing)];
            if (ConversionResult r = writeTag(row.index, row.valueIn(current)); r != ResultOk)
                return r;
        }
    }
    tagsWritten = true;
    return ResultOk;
}

ConversionResult RtfConverter::writeTag(uint32_t index, int32_t value) {
    // A tag known in advance whole, copied as a block of its known size.
    const auto writeWhole = [this](const auto &whole) {
        constexpr std::size_t length = sizeof whole - 1;
        if (fastPaths && output.room() >= length && !textGoesIntoCell()) {
            std::memcpy(output.cursor(), whole, length);
            output.advance(length);
            return ResultOk;
        }
        return writeText(whole, length);
    };
    FormattedText tag;
    switch (index) {
    case PropBold:
        return value != 0 ? writeWhole("{~F:Bold=TRUE}") : writeWhole("{~F:Bold=FALSE}");
    case PropItalic:
        return value != 0 ? writeWhole("{~F:Italic=TRUE}") : writeWhole("{~F:Italic=FALSE}");
    case PropUnderline:
        return value != 0 ? writeWhole("{~F:Underline=TRUE}") : writeWhole("{~F:Underline=FALSE}");
    case PropFirstIndent:
        // Twips to points at 15 twips a unit, truncating toward zero.
        tag.append("{~A:Indent=");
        tag.appendDecimal(value / 15);
        break;
    case PropJustification:
        switch (value) {
        case JustifyLeft:
            return writeWhole("{~A:Left}");
        case JustifyRight:
            return writeWhole("{~A:Right}");
        case JustifyCenter:
            return writeWhole("{~A:Center}");
        default:
            return writeWhole("{~A:Justify}");
        }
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
