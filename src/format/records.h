// The four formatting records that control words change, and the state saved with each group.
#ifndef VINTREL_FORMAT_RECORDS_H
#define VINTREL_FORMAT_RECORDS_H

#include <cstdint>
#include <type_traits>

#include "common.h"

namespace vtl {

/// Values of `ParaProps::justification`.
enum Justification : uint8_t {
    JustifyLeft = 0,   ///< \ql
    JustifyRight = 1,  ///< \qr
    JustifyCenter = 2, ///< \qc
    JustifyFull = 3,   ///< \qj
};

/// Values of `SectProps::breakType`.
enum SectionBreak : uint8_t {
    BreakNone = 0,     ///< \sbknone
    BreakColumn = 1,   ///< \sbkcol
    BreakEvenPage = 2, ///< \sbkeven
    BreakOddPage = 3,  ///< \sbkodd
    BreakPage = 4,     ///< \sbkpage
};

/// Values of `SectProps::pageNumberFormat`.
enum PageNumberFormat : uint8_t {
    PageNumberDecimal = 0,     ///< \pgndec
    PageNumberUpperRoman = 1,  ///< \pgnucrm
    PageNumberLowerRoman = 2,  ///< \pgnlcrm
    PageNumberUpperLetter = 3, ///< \pgnucltr
    PageNumberLowerLetter = 4, ///< \pgnlcltr
};

/// Character formatting.
struct CharProps {
    uint8_t bold = 0;       ///< 0 off, anything else on
    uint8_t underline = 0;  ///< 0 off, anything else on
    uint8_t italic = 0;     ///< 0 off, anything else on
    uint8_t unused = 0;     ///< fills the gap, so that every byte of the record is defined
    int32_t fontSize = 0;   ///< half-points
    int32_t fontNumber = 0; ///< key of the font table
    int32_t foreColor = 0;  ///< index into the color table
    int32_t backColor = 0;  ///< index into the color table
};

/// Paragraph formatting; lengths in twips.
struct ParaProps {
    int32_t leftIndent = 0;
    int32_t rightIndent = 0;
    int32_t firstIndent = 0;
    uint8_t justification = 0; ///< a Justification, or the low byte of any other value
    uint8_t inTable = 0;       ///< non-zero while the paragraph belongs to a table
    uint8_t unused[2] = {};    ///< fills the gap, so that every byte of the record is defined
};

// The tag walk compares the character and the paragraph record byte for byte: no byte of
// either may be padding, which a copy leaves undefined.
static_assert(std::has_unique_object_representations_v<CharProps>);
static_assert(std::has_unique_object_representations_v<ParaProps>);

/// Section formatting; stored and saved, but never written.
struct SectProps {
    int32_t columns = 0;
    uint8_t breakType = 0; ///< a SectionBreak
    int32_t pageNumberX = 0;
    int32_t pageNumberY = 0;
    uint8_t pageNumberFormat = 0; ///< a PageNumberFormat
};

/// Document formatting; stored and saved, but never written.
struct DocProps {
    int32_t paperWidth = 0;
    int32_t paperHeight = 0;
    int32_t marginLeft = 0;
    int32_t marginTop = 0;
    int32_t marginRight = 0;
    int32_t marginBottom = 0;
    int32_t pageNumberStart = 0;
    uint8_t facingPages = 0;
    uint8_t landscape = 0;
};

inline bool operator==(const CharProps &a, const CharProps &b) {
    return a.bold == b.bold && a.underline == b.underline && a.italic == b.italic &&
           a.fontSize == b.fontSize && a.fontNumber == b.fontNumber && a.foreColor == b.foreColor &&
           a.backColor == b.backColor;
}

inline bool operator==(const ParaProps &a, const ParaProps &b) {
    return a.leftIndent == b.leftIndent && a.rightIndent == b.rightIndent &&
           a.firstIndent == b.firstIndent && a.justification == b.justification &&
           a.inTable == b.inTable;
}

inline bool operator==(const SectProps &a, const SectProps &b) {
    return a.columns == b.columns && a.breakType == b.breakType && a.pageNumberX == b.pageNumberX &&
           a.pageNumberY == b.pageNumberY && a.pageNumberFormat == b.pageNumberFormat;
}

inline bool operator==(const DocProps &a, const DocProps &b) {
    return a.paperWidth == b.paperWidth && a.paperHeight == b.paperHeight &&
           a.marginLeft == b.marginLeft && a.marginTop == b.marginTop &&
           a.marginRight == b.marginRight && a.marginBottom == b.marginBottom &&
           a.pageNumberStart == b.pageNumberStart && a.facingPages == b.facingPages &&
           a.landscape == b.landscape;
}

/// What a group saves when it opens and restores when it closes.
struct SavedState {
    CharProps charProps;
    ParaProps paraProps;
    SectProps sectProps;
    DocProps docProps;
    Destination destination = DestNormal;
    ScanState scanState = ScanNormal;
};

} // namespace vtl

#endif
