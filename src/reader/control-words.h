// The control-word table: every control word the reader understands, what kind it is and what it
// acts on, with a lookup index built from the table at compile time.
#ifndef VINTREL_READER_CONTROL_WORDS_H
#define VINTREL_READER_CONTROL_WORDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common.h"
#include "scan/load.h"

namespace vtl {

enum ControlWordKind : uint8_t {
    KindChar = 0,        ///< hands `index` to the character handler as a character
    KindDestination = 1, ///< changes the destination to the code in `index`
    KindProperty = 2,    ///< stores a value through the property table at `index`
    KindSpecial = 3,     ///< runs special action `index`
    KindText = 4,        ///< runs text action `index`; rows of the text words only
};

/// The actions of the words that only the UTF-8 form reads (the rows of textWords): in the
/// byte form these words are no words of the reader.
enum TextAction : int32_t {
    TextUnicode = 0,       ///< \u: a character by its UTF-16 unit; needs its number
    TextFallbackCount = 1, ///< \uc: the units of fallback after each \u
    TextDocumentPage = 2,  ///< \ansicpg, \ansi, \mac, \pc, \pca: the document's code page
    TextFontCharset = 3,   ///< \fcharset: the charset of the font being built
};

/// The special actions of KindSpecial rows, each with the keyword of its row.
enum SpecialAction : int32_t {
    SpecialBinary = 0,            ///< \bin
    SpecialHex = 1,               ///< \'
    SpecialSkipIfUnknown = 2,     ///< \*
    SpecialRowDefaults = 3,       ///< \trowd
    SpecialCellBoundary = 4,      ///< \cellx
    SpecialEndRow = 5,            ///< \row
    SpecialEndCell = 6,           ///< \cell
    SpecialMergeFirst = 7,        ///< \clmgf
    SpecialMerge = 8,             ///< \clmrg
    SpecialVertFirst = 9,         ///< \clvmgf
    SpecialVertMerge = 10,        ///< \clvmrg
    SpecialLastRow = 11,          ///< \lastrow
    SpecialRed = 12,              ///< \red
    SpecialGreen = 13,            ///< \green
    SpecialBlue = 14,             ///< \blue
    SpecialFamilyRoman = 15,      ///< \froman
    SpecialFamilySwiss = 16,      ///< \fswiss
    SpecialFamilyNil = 17,        ///< \fnil
    SpecialFamilyModern = 18,     ///< \fmodern
    SpecialFamilyScript = 19,     ///< \fscript
    SpecialFamilyDecor = 20,      ///< \fdecor
    SpecialFamilyTech = 21,       ///< \ftech
    SpecialFamilyBidi = 22,       ///< \fbidi
    SpecialNonBreakingSpace = 23, ///< \~
};
constexpr int32_t specialActionCount = 24;

/// Destination codes of KindDestination rows.
enum DestinationCode : int32_t {
    DestCodeSkip = 1,
    DestCodeFontTable = 2,
    DestCodeColorTable = 3,
};

/// One row of the control-word table.
struct ControlWord {
    const char *keyword;  ///< the word without its backslash
    int32_t defaultValue; ///< used when the word has no number, or always when passDefault
    bool passDefault;     ///< the number after the word is read and ignored
    ControlWordKind kind;
    int32_t index; ///< character, destination code, property index or special action
};

/// The rows of the table; declared without a bound, so that the definition's own rows give its
/// size, which is checked against this count.
constexpr std::size_t controlWordCount = 107;
extern VINTREL_INTERNAL const ControlWord controlWords[];

/// The rows of the words that only the UTF-8 form reads, and their number.
constexpr std::size_t textWordCount = 8;
extern VINTREL_INTERNAL const ControlWord textWords[];

/// A word's bytes as two little-endian numbers, zero beyond the word.
struct WordKey {
    uint64_t low;  ///< bytes 0 to 7, the first in the lowest bits
    uint64_t high; ///< bytes 8 to 15
};

/// A lookup index over rows of words: a perfect hash of row numbers keyed by a word's length and
/// first eight bytes, built from the tables at compile time. Every keyword has a slot of its own,
/// so a lookup reads one slot and compares one key; a slot no keyword hashes to names a key that
/// no word matches.
template <std::size_t rowCount> struct WordIndex {
    static constexpr unsigned slotBits = 10;
    static constexpr std::size_t slotCount = std::size_t{1} << slotBits;
    /// The row of the key in every slot that no keyword hashes to.
    static constexpr uint8_t noRow = rowCount;
    struct RowKey {
        WordKey key;
        std::size_t length; ///< never the length of a word for noRow
    };

    constexpr std::size_t slotOf(uint64_t low, std::size_t length) const {
        return static_cast<std::size_t>(((low ^ length) * multiplier) >> (64 - slotBits));
    }

    /// A slot's row with the start of its key.
    struct SlotKey {
        uint64_t low;    ///< key.low of the row's key
        uint32_t length; ///< the length of the row's key, all ones for noRow
        uint32_t row;
    };

    uint64_t multiplier; ///< chosen so that no two keywords share a slot
    SlotKey slotKeys[slotCount];
    RowKey keys[rowCount + 1];
    std::size_t longest; ///< the length of the longest keyword
};
static_assert(controlWordCount + textWordCount < 0xFF, "a row number fits a byte");

/// The index over the control-word table, which both forms read.
using ControlWordIndex = WordIndex<controlWordCount>;
extern VINTREL_INTERNAL const ControlWordIndex controlWordIndex;
/// The index over the control words and then the text words, which the UTF-8 form reads, and
/// the row of each of its row numbers.
using TextFormWordIndex = WordIndex<controlWordCount + textWordCount>;
extern VINTREL_INTERNAL const TextFormWordIndex textFormWordIndex;
extern VINTREL_INTERNAL const std::array<const ControlWord *, controlWordCount + textWordCount>
    textFormWordRows;
/// The length of the longest keyword of the table.
constexpr std::size_t longestKeyword = 10;

/// Returns the first row whose keyword is exactly the `length` bytes at `name`, or null.
const ControlWord *findControlWord(const char *name, std::size_t length);
/// The row of textWords whose keyword is exactly the `length` bytes at `name`, or null.
const ControlWord *findTextWord(const char *name, std::size_t length);

/// The row in `index` of the word at `text`, which is followed by enough readable bytes to make
/// 16 in all, as in the scanner's buffer (the bytes after the word are not looked at): the row
/// that `rowOf` gives for its number, or null for a word that has none.
template <std::size_t rowCount, typename RowOf>
[[gnu::always_inline]] inline const ControlWord *findWordPadded(const WordIndex<rowCount> &index,
                                                                const unsigned char *text,
                                                                std::size_t length, RowOf rowOf) {
    const auto load = [](const unsigned char *p, std::size_t n) {
        const uint64_t value = loadLittleEndian64(p);
        return n >= 8 ? value : value & ((uint64_t{1} << (8 * n)) - 1);
    };
    const uint64_t low = load(text, length);
    const auto &candidate = index.slotKeys[index.slotOf(low, length)];
    if (candidate.low != low || candidate.length != length)
        return nullptr;
    // The length is a keyword's here, so the bytes after the first eight are few.
    if (length > 8 && index.keys[candidate.row].key.high != load(text + 8, length - 8))
        return nullptr;
    return rowOf(candidate.row);
}

/// findControlWord for a word at `text` that is followed by enough readable bytes to make 16 in
/// all, as in the scanner's buffer; the bytes after the word are not looked at.
inline const ControlWord *findControlWordPadded(const unsigned char *text, std::size_t length) {
    return findWordPadded(controlWordIndex, text, length,
                          [](std::size_t row) { return &controlWords[row]; });
}

/// findControlWordPadded for the UTF-8 form: a row of the control words or of the text words.
inline const ControlWord *findTextFormWordPadded(const unsigned char *text, std::size_t length) {
    return findWordPadded(textFormWordIndex, text, length,
                          [](std::size_t row) { return textFormWordRows[row]; });
}

} // namespace vtl

#endif
