// Formatting tags: the tags still due before a body character, written in the order of the
// property table's rows, and the walk over that table that compares every field with the
// snapshot, which the reference build writes its tags by.
#include <cstddef>
#include <cstring>

#include "bit-count.h"
#include "scan/vector.h"
#include "text/code-pages.h"
#include "writer/markup-writer.h"

namespace vtl {

namespace {

/// The bytes of a formatting record.
template <class Record> const unsigned char *bytesOf(const Record &record) {
    return reinterpret_cast<const unsigned char *>(&record);
}
template <class Record> unsigned char *bytesOf(Record &record) {
    return reinterpret_cast<unsigned char *>(&record);
}

/// The field of property row `row` in `character` or `paragraph`: as a byte (0 to 255) for
/// ActionByte rows, as a signed 32-bit integer else.
int32_t fieldValue(const PropertyEntry &row, const unsigned char *character,
                   const unsigned char *paragraph) {
    const unsigned char *field = (row.record == RecPara ? paragraph : character) + row.field;
    if (row.action == ActionByte)
        return *field;
    int32_t value = 0;
    std::memcpy(&value, field, sizeof value);
    return value;
}

/// The rows a walk compares, one bit per property index: those of the character and the
/// paragraph record that store a field. Taken from the property table once.
const uint32_t comparedRows = [] {
    uint32_t rows = 0;
    for (std::size_t index = 0; index < propertyCount; ++index) {
        const PropertyEntry &row = propertyTable[index];
        if (row.action != ActionSpecial && (row.record == RecChar || row.record == RecPara))
            rows |= uint32_t{1} << index;
    }
    return rows;
}();
static_assert(propertyCount <= 32, "a set of rows is one bit per row");

} // namespace

#if defined(VINTREL_SCAN_SSE2)
namespace {

/// A tagged field: its row, and where it lies in the first 16 bytes of its record.
struct TaggedField {
    uint32_t row;
    bool inParagraph;
    std::size_t offset;
    std::size_t width;
};
constexpr TaggedField taggedFields[] = {
    {PropBold, false, offsetof(CharProps, bold), 1},
    {PropItalic, false, offsetof(CharProps, italic), 1},
    {PropUnderline, false, offsetof(CharProps, underline), 1},
    {PropFirstIndent, true, offsetof(ParaProps, firstIndent), 4},
    {PropJustification, true, offsetof(ParaProps, justification), 1},
    {PropFontSize, false, offsetof(CharProps, fontSize), 4},
    {PropFont, false, offsetof(CharProps, fontNumber), 4},
    {PropForeColor, false, offsetof(CharProps, foreColor), 4},
};
static_assert(sizeof(CharProps) >= 16 && sizeof(ParaProps) >= 16, "a record fills one load");

/// For each pattern of differing bytes among bytes `from` to `from + 7` of the character or
/// the paragraph record, the tagged rows whose fields hold them.
struct DifferingRows {
    uint32_t rows[256];
};
constexpr DifferingRows differingRowsOf(bool inParagraph, std::size_t from) {
    DifferingRows table{};
    for (unsigned bytes = 0; bytes < 256; ++bytes) {
        for (const TaggedField &field : taggedFields) {
            if (field.inParagraph != inParagraph)
                continue;
            for (std::size_t at = field.offset; at < field.offset + field.width; ++at) {
                if (at >= from && at < from + 8 && (bytes >> (at - from) & 1u) != 0)
                    table.rows[bytes] |= uint32_t{1} << field.row;
            }
        }
    }
    return table;
}
constexpr DifferingRows charLowRows = differingRowsOf(false, 0);
constexpr DifferingRows charHighRows = differingRowsOf(false, 8);
constexpr DifferingRows paraLowRows = differingRowsOf(true, 0);
constexpr DifferingRows paraHighRows = differingRowsOf(true, 8);

/// A bit for each of the first 16 bytes that differs between `a` and `b`.
unsigned differingBytes(const void *a, const void *b) {
    const __m128i x = scan::load(static_cast<const unsigned char *>(a));
    const __m128i y = scan::load(static_cast<const unsigned char *>(b));
    return ~scan::mask(_mm_cmpeq_epi8(x, y)) & 0xFFFFu;
}

} // namespace
#endif

void MarkupWriter::markRecordsReplaced() {
    // Exactly the tagged fields that now differ from the last written: the records may have
    // changed back as well as away. Compared without a branch, since which fields a group
    // changed follows no pattern.
#if defined(VINTREL_SCAN_SSE2)
    if constexpr (fastPaths) {
        const unsigned character = differingBytes(&charProps, &lastCharProps);
        const unsigned paragraph = differingBytes(&paraProps, &lastParaProps);
        dueTags = charLowRows.rows[character & 0xFFu] | charHighRows.rows[character >> 8] |
                  paraLowRows.rows[paragraph & 0xFFu] | paraHighRows.rows[paragraph >> 8];
        return;
    }
#endif
    const CharProps &c = charProps;
    const CharProps &lc = lastCharProps;
    const ParaProps &p = paraProps;
    const ParaProps &lp = lastParaProps;
    dueTags = uint32_t{c.bold != lc.bold} << PropBold |
              uint32_t{c.italic != lc.italic} << PropItalic |
              uint32_t{c.underline != lc.underline} << PropUnderline |
              uint32_t{p.firstIndent != lp.firstIndent} << PropFirstIndent |
              uint32_t{p.justification != lp.justification} << PropJustification |
              uint32_t{c.fontSize != lc.fontSize} << PropFontSize |
              uint32_t{c.fontNumber != lc.fontNumber} << PropFont |
              uint32_t{c.foreColor != lc.foreColor} << PropForeColor;
}

ConversionResult MarkupWriter::writeDueTags(bool insideGroup) {
    if constexpr (!fastPaths) {
        // The reference: every compared field against the snapshot, at every character.
        dueTags = 0;
        if (ConversionResult r = emitFormatChanges(insideGroup); r != ResultOk)
            return r;
        return takeSnapshot();
    }
    uint32_t due = dueTags;
    dueTags = 0;
    if (!tagsWritten || !insideGroup) {
        // The first body character writes every tag, changed or not, when a group is open;
        // outside every group no tags are written at all. Either way the records as they are
        // count as written.
        const bool first = !tagsWritten;
        tagsWritten = true;
        lastCharProps = charProps;
        lastParaProps = paraProps;
        if (!first || !insideGroup)
            return ResultOk;
        due = taggedRows;
        for (; due != 0; due &= due - 1) {
            const uint32_t index = lowestSetBit(due);
            const int32_t value =
                fieldValue(propertyTable[index], bytesOf(charProps), bytesOf(paraProps));
            if (ConversionResult r = writeTag(index, value); r != ResultOk)
                return r;
        }
        return ResultOk;
    }
    // The rows due in row order; each writes its tag when its field differs from the one last
    // written, which it then becomes.
    const auto update = [this](auto &last, auto current, uint32_t index) {
        if (last == current)
            return ResultOk;
        last = current;
        return writeTag(index, static_cast<int32_t>(current));
    };
    for (; due != 0; due &= due - 1) {
        ConversionResult r = ResultOk;
        switch (lowestSetBit(due)) {
        case PropBold:
            r = update(lastCharProps.bold, charProps.bold, PropBold);
            break;
        case PropItalic:
            r = update(lastCharProps.italic, charProps.italic, PropItalic);
            break;
        case PropUnderline:
            r = update(lastCharProps.underline, charProps.underline, PropUnderline);
            break;
        case PropFirstIndent:
            r = update(lastParaProps.firstIndent, paraProps.firstIndent, PropFirstIndent);
            break;
        case PropJustification:
            r = update(lastParaProps.justification, paraProps.justification, PropJustification);
            break;
        case PropFontSize:
            r = update(lastCharProps.fontSize, charProps.fontSize, PropFontSize);
            break;
        case PropFont:
            r = update(lastCharProps.fontNumber, charProps.fontNumber, PropFont);
            break;
        case PropForeColor:
            r = update(lastCharProps.foreColor, charProps.foreColor, PropForeColor);
            break;
        default:
            break;
        }
        if (r != ResultOk)
            return r;
    }
    return ResultOk;
}

ConversionResult MarkupWriter::emitFormatChanges(bool insideGroup) {
    // Outside every group no tags are written at all.
    if (insideGroup) {
        const unsigned char *const character = bytesOf(charProps);
        const unsigned char *const paragraph = bytesOf(paraProps);
        const unsigned char *const lastCharacter = bytesOf(lastCharProps);
        const unsigned char *const lastParagraph = bytesOf(lastParaProps);
        for (uint32_t rows = comparedRows; rows != 0; rows &= rows - 1) {
            const uint32_t index = lowestSetBit(rows);
            const PropertyEntry &row = propertyTable[index];
            const int32_t value = fieldValue(row, character, paragraph);
            // The first walk writes every tag, changed or not.
            if (tagsWritten && value == fieldValue(row, lastCharacter, lastParagraph))
                continue;
            if (ConversionResult r = writeTag(index, value); r != ResultOk)
                return r;
        }
    }
    tagsWritten = true;
    return ResultOk;
}

// The tags whose text is known in advance whole; the others are formatted.
ConversionResult MarkupWriter::writeTag(uint32_t index, int32_t value) {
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

ConversionResult MarkupWriter::writeFormattedTag(uint32_t index, int32_t value) {
    // Each of these tags' text follows from one key, so a text formatted once is written from
    // the cache the next time: the value for the indent and the size, and for the font and the
    // color its number with the number of entries its table holds, since an entry once stored
    // never changes and a number's entry changes only when it is stored.
    TagKind kind = TagIndent;
    uint64_t key = static_cast<uint32_t>(value);
    switch (index) {
    case PropFirstIndent:
        break;
    case PropFontSize:
        kind = TagSize;
        break;
    case PropFont:
        kind = TagFont;
        key |= uint64_t{fontTable.entryCount()} << 32;
        break;
    case PropForeColor:
        kind = TagColor;
        key |= uint64_t{colorTable.colorCount()} << 32;
        break;
    default:
        return ResultOk;
    }
    if (fastPaths) {
        if (const TagCache::Entry *cached = tagCache.find(kind, key)) {
            if (output.room() >= TagCache::textCapacity && !textGoesIntoCell()) {
                std::memcpy(output.cursor(), cached->text, TagCache::textCapacity);
                output.advance(cached->length);
                return ResultOk;
            }
            return writeText(cached->text, cached->length);
        }
    }
    return writeNewTag(kind, value, key);
}

namespace {

// A name that the tag's room cuts: only its whole characters up to the cut are appended, and
// nothing after them. False, appending nothing, when the name is not cut.
bool appendCutName(FormattedText &tag, const std::string &name) {
    const std::size_t room = FormattedText::formattedCapacity - tag.size();
    const std::size_t zero = name.find('\0');
    const std::size_t length = zero == std::string::npos ? name.size() : zero;
    if (length <= room)
        return false;
    tag.append(name.data(), wholeUtf8Length(name.data(), room));
    return true;
}

} // namespace

// Formats a tag whose text is not in the cache, and keeps it there.
ConversionResult MarkupWriter::writeNewTag(TagKind kind, int32_t value, uint64_t key) {
    FormattedText tag;
    bool cut = false;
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
        {
            const FontEntry &font = fontTable.entryOf(value);
            // A name cut short ends the tag: nothing after it fits.
            cut = wholeCharacters && appendCutName(tag, font.name);
            if (cut)
                break;
            tag.appendString(font.name);
            tag.append("\",");
            tag.appendString(font.family);
        }
        break;
    default:
        tag.append("{~F:Color=#");
        tag.appendHex6(static_cast<uint32_t>(colorTable.colorAt(static_cast<uint32_t>(value))));
        break;
    }
    if (!cut)
        tag.append("}");
    if (fastPaths)
        tagCache.store(kind, key, tag.data(), tag.size());
    return writeText(tag);
}

ConversionResult MarkupWriter::takeSnapshot() {
    lastCharProps = charProps;
    lastParaProps = paraProps;
    lastSectProps = sectProps;
    lastDocProps = docProps;
    dueTags = 0;
    return ResultOk;
}

} // namespace vtl
