// The four formatting records that control words change, and the state saved with each group.
#ifndef VINTREL_READER_RECORDS_H
#define VINTREL_READER_RECORDS_H

#include <cstdint>

#include "common.h"

namespace vtl {

/// Character formatting.
struct CharProps {
    uint8_t bold = 0;       ///< 0 off, anything else on
    uint8_t underline = 0;  ///< 0 off, anything else on
    uint8_t italic = 0;     ///< 0 off, anything else on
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
    uint8_t justification = 0; ///< 0 left, 1 right, 2 centered, 3 justified
    uint8_t inTable = 0;       ///< non-zero while the paragraph belongs to a table
};

/// Section formatting; stored and saved, but never written.
struct SectProps {
    int32_t columns = 0;
    uint8_t breakType = 0; ///< 0 none, 1 column, 2 even page, 3 odd page, 4 page
    int32_t pageNumberX = 0;
    int32_t pageNumberY = 0;
    uint8_t pageNumberFormat = 0; ///< 0 decimal, 1/2 upper/lower roman, 3/4 upper/lower letters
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

bool operator==(const CharProps &a, const CharProps &b);
bool operator==(const ParaProps &a, const ParaProps &b);
bool operator==(const SectProps &a, const SectProps &b);
bool operator==(const DocProps &a, const DocProps &b);

/// What a group saves when it opens and restores when it closes.
struct SavedState {
    CharProps charProps;
    ParaProps paraProps;
    SectProps sectProps;
    DocProps docProps;
    Destination destination = DestNormal;
    ScanState scanState = ScanNormal;
};

bool operator==(const SavedState &a, const SavedState &b);

} // namespace vtl

#endif
