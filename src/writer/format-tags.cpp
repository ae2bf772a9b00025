// Formatting tags: the walk over the property table that writes a tag for each property whose
// value changed since the last printed character, and the snapshot it compares against.
#include <cstring>

#include "bit-count.h"
#include "scan/levels.h"
#include "scan/load.h"
#include "scan/vector.h"
#include "writer/output-sink.h"

namespace vtl {

namespace {

/// The bytes of a formatting record, in the order the walk compares them.
template <class Record> const unsigned char *bytesOf(const Record &record) {
    return reinterpret_cast<const unsigned char *>(&record);
}

/// A row of the property table that a walk compares: its index, and where its field lies in
/// the character or the paragraph record.
struct ComparedRow {
    uint32_t index;
    uint16_t offset;  ///< of the field in its record
    bool inParagraph; ///< in the paragraph record, not the character record
    bool isByte;      ///< an ActionByte field of one byte, not a signed 32-bit integer

    /// The field as a byte (0 to 255) for ActionByte rows, as a signed 32-bit integer else.
    int32_t valueIn(const CharProps &character, const ParaProps &paragraph) const {
        const unsigned char *field =
            (inParagraph ? bytesOf(paragraph) : bytesOf(character)) + offset;
        if (isByte)
            return *field;
        int32_t value = 0;
        std::memcpy(&value, field, sizeof value);
        return value;
    }
};

struct ComparedRows {
    /// The bit of a byte that no compared field covers: padding, or a field of no row.
    static constexpr uint8_t noRow = 31;
    ComparedRow rows[propertyCount];
    std::size_t count;
    /// For each byte of the two records, the number of the compared row whose field holds it,
    /// or noRow.
    uint8_t rowOfCharByte[sizeof(CharProps)];
    uint8_t rowOfParaByte[sizeof(ParaProps)];
    /// For each byte of the two records, a bit for each byte of the field that holds it (the
    /// byte's own bit alone where no compared field holds it).
    uint32_t fieldOfCharByte[sizeof(CharProps)];
    uint32_t fieldOfParaByte[sizeof(ParaProps)];
    static_assert(propertyCount < noRow, "a walk keeps one bit per row, and one for no row");

    /// One bit for each compared row whose field differs between the records and the
    /// snapshot.
    uint32_t differingRows(const CharProps &character, const ParaProps &paragraph,
                           const CharProps &lastCharacter, const ParaProps &lastParagraph) const {
        uint32_t differing = 0;
        if constexpr (!fastPaths) {
            for (std::size_t i = 0; i < count; ++i)
                differing |= uint32_t{rows[i].valueIn(character, paragraph) !=
                                      rows[i].valueIn(lastCharacter, lastParagraph)}
                             << i;
            return differing;
        }
#if defined(VINTREL_SCAN_SSE2)
        // The bytes that differ, found sixteen at a time; the walk then visits one byte of each
        // field that differs.
        differing = rowsOfBytes(differingBytesOf<sizeof(CharProps)>(bytesOf(character),
                                                                    bytesOf(lastCharacter)),
                                rowOfCharByte, fieldOfCharByte) |
                    rowsOfBytes(differingBytesOf<sizeof(ParaProps)>(bytesOf(paragraph),
                                                                    bytesOf(lastParagraph)),
                                rowOfParaByte, fieldOfParaByte);
        return differing & ((uint32_t{1} << count) - 1);
#endif
        // Few fields change between two printed characters: the walk goes over the bytes that
        // differ, eight at a time, rather than over the rows.
        differing = differingFrom<0, sizeof(CharProps)>(bytesOf(character), bytesOf(lastCharacter),
                                                        rowOfCharByte) |
                    differingFrom<0, sizeof(ParaProps)>(bytesOf(paragraph), bytesOf(lastParagraph),
                                                        rowOfParaByte);
        return differing & ((uint32_t{1} << count) - 1);
    }

    static unsigned lowestSetByte(uint64_t bits) { return lowestSetBit(bits) / 8; }

private:
#if defined(VINTREL_SCAN_SSE2)
    /// A bit for each byte that differs between the records `a` and `b`, of 16 to 32 bytes: the
    /// first 16 and the last 16 compared at once.
    template <std::size_t size>
    static uint32_t differingBytesOf(const unsigned char *a, const unsigned char *b) {
        static_assert(size >= 16 && size <= 32);
        const auto differing = [](const unsigned char *x, const unsigned char *y) {
            return ~static_cast<uint32_t>(
                       _mm_movemask_epi8(_mm_cmpeq_epi8(scan::load(x), scan::load(y)))) &
                   0xFFFFu;
        };
        return differing(a, b) | (differing(a + size - 16, b + size - 16) << (size - 16));
    }
    /// The rows of the fields that hold the bytes in `bytes`.
    static uint32_t rowsOfBytes(uint32_t bytes, const uint8_t *rowOfByte,
                                const uint32_t *fieldOfByte) {
        uint32_t differing = 0;
        while (bytes != 0) {
            const unsigned byte = lowestSetBit(bytes);
            differing |= uint32_t{1} << rowOfByte[byte];
            bytes &= ~fieldOfByte[byte];
        }
        return differing;
    }
#endif

    /// The rows of the bytes that differ between `a` and `b` from byte `at` on, of `size`.
    template <std::size_t at, std::size_t size>
    static uint32_t differingFrom(const unsigned char *a, const unsigned char *b,
                                  const uint8_t *rowOfByte) {
        constexpr std::size_t length = size - at < 8 ? size - at : 8;
        uint64_t changed = loadLittleEndian<length>(a + at) ^ loadLittleEndian<length>(b + at);
        uint32_t differing = 0;
        while (changed != 0) {
            const unsigned byte = lowestSetByte(changed);
            differing |= uint32_t{1} << rowOfByte[at + byte];
            changed &= ~(uint64_t{0xFF} << (8 * byte));
        }
        if constexpr (at + length < size)
            differing |= differingFrom<at + length, size>(a, b, rowOfByte);
        return differing;
    }
};

// The rows a walk compares, in index order: those of the character and the paragraph record
// that store a field. Taken from the property table once, so the walk skips the other rows
// without looking at them.
// The property table is constant data, filled before any code runs, so this can be made from it
// when the library is loaded.
const ComparedRows comparedRowList = [] {
    ComparedRows rows{};
    for (auto &row : rows.rowOfCharByte)
        row = ComparedRows::noRow;
    for (auto &row : rows.rowOfParaByte)
        row = ComparedRows::noRow;
    for (std::size_t byte = 0; byte < sizeof(CharProps); ++byte)
        rows.fieldOfCharByte[byte] = uint32_t{1} << byte;
    for (std::size_t byte = 0; byte < sizeof(ParaProps); ++byte)
        rows.fieldOfParaByte[byte] = uint32_t{1} << byte;
    for (std::size_t index = 0; index < propertyCount; ++index) {
        const PropertyEntry &row = propertyTable[index];
        if (row.action == ActionSpecial || (row.record != RecChar && row.record != RecPara))
            continue;
        const bool inParagraph = row.record == RecPara;
        const bool isByte = row.action == ActionByte;
        uint8_t *rowOfByte = inParagraph ? rows.rowOfParaByte : rows.rowOfCharByte;
        uint32_t *fieldOfByte = inParagraph ? rows.fieldOfParaByte : rows.fieldOfCharByte;
        const std::size_t width = isByte ? 1u : 4u;
        for (std::size_t byte = row.field; byte < row.field + width; ++byte) {
            rowOfByte[byte] = static_cast<uint8_t>(rows.count);
            fieldOfByte[byte] = ((uint32_t{1} << width) - 1) << row.field;
        }
        rows.rows[rows.count++] =
            ComparedRow{static_cast<uint32_t>(index), row.field, inParagraph, isByte};
    }
    return rows;
}();

/// The key a formatted tag's text follows from: the value for the indent and the size, the
/// color value for the color, the font table's entry for the font.
uint64_t tagKey(TagKind kind, int32_t value, const FontEntry *font, uint32_t color) {
    switch (kind) {
    case TagFont:
        return reinterpret_cast<std::uintptr_t>(font);
    case TagColor:
        return color;
    default:
        return static_cast<uint32_t>(value);
    }
}

} // namespace

[[gnu::flatten]] ConversionResult RtfConverter::emitFormatChanges() {
    // Outside every group no tags are written at all.
    if (!savedStates.empty()) {
        const ComparedRows &compared = comparedRowList;
        // The first walk writes every tag, changed or not.
        uint32_t differing = (uint32_t{1} << compared.count) - 1;
        if (tagsWritten)
            differing = compared.differingRows(charProps, paraProps, lastCharProps, lastParaProps);
        for (; differing != 0; differing &= differing - 1) {
            const ComparedRow &row = compared.rows[lowestSetBit(differing)];
            if (ConversionResult r = writeTag(row.index, row.valueIn(charProps, paraProps));
                r != ResultOk)
                return r;
        }
    }
    tagsWritten = true;
    return ResultOk;
}

// The tags whose text is known in advance whole; the others are formatted.
ConversionResult RtfConverter::writeTag(uint32_t index, int32_t value) {
    // Copied as a block of its known size.
    const auto writeWhole = [this](const auto &whole) {
        constexpr std::size_t length = sizeof whole - 1;
        if (fastPaths && output.room() >= length && !textGoesIntoCell()) {
            std::memcpy(output.cursor(), whole, length);
            output.advance(length);
            return ResultOk;
        }
        return writeText(whole, length);
    };
    switch (index) {
    case PropBold:
        return value != 0 ? writeWhole("{~F:Bold=TRUE}") : writeWhole("{~F:Bold=FALSE}");
    case PropItalic:
        return value != 0 ? writeWhole("{~F:Italic=TRUE}") : writeWhole("{~F:Italic=FALSE}");
    case PropUnderline:
        return value != 0 ? writeWhole("{~F:Underline=TRUE}") : writeWhole("{~F:Underline=FALSE}");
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
    default:
        return writeFormattedTag(index, value);
    }
}

ConversionResult RtfConverter::writeFormattedTag(uint32_t index, int32_t value) {
    // Each of these tags' text follows from one key, so a text formatted once is written from
    // the cache the next time.
    TagKind kind = TagIndent;
    const FontEntry *font = nullptr;
    uint32_t color = 0;
    switch (index) {
    case PropFirstIndent:
        break;
    case PropFontSize:
        kind = TagSize;
        break;
    case PropFont:
        kind = TagFont;
        font = &fontTable.entryOf(value);
        break;
    case PropForeColor:
        kind = TagColor;
        color = static_cast<uint32_t>(colorTable.colorAt(static_cast<uint32_t>(value)));
        break;
    default:
        return ResultOk;
    }
    if (fastPaths) {
        if (const TagCache::Entry *cached = tagCache.find(kind, tagKey(kind, value, font, color))) {
            if (output.room() >= TagCache::textCapacity && !textGoesIntoCell()) {
                std::memcpy(output.cursor(), cached->text, TagCache::textCapacity);
                output.advance(cached->length);
                return ResultOk;
            }
            return writeText(cached->text, cached->length);
        }
    }

    return writeNewTag(kind, value, font, color);
}

// Formats a tag whose text is not in the cache, and keeps it there.
ConversionResult RtfConverter::writeNewTag(TagKind kind, int32_t value, const FontEntry *font,
                                           uint32_t color) {
    FormattedText tag;
    switch (kind) {
    case TagIndent:
        // Twips to points at 15 twips a unit, truncating toward zero.
        tag.append("{~A:Indent=");
        tag.appendDecimal(value / 15);
        break;
    case TagSize:
        tag.append("{~F:Size=");
        tag.appendDecimal(value / 2);
        break;
    case TagFont:
        tag.append("{~F:Name=\"");
        tag.appendString(font->name);
        tag.append("\",");
        tag.appendString(font->family);
        break;
    default:
        tag.append("{~F:Color=#");
        tag.appendHex6(color);
        break;
    }
    tag.append("}");
    if (fastPaths)
        tagCache.store(kind, tagKey(kind, value, font, color), tag.data(), tag.size());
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
