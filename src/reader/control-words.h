// The control-word table: every control word the reader understands, what kind it is and what it
// acts on, with a lookup index built from the table at compile time.
#ifndef VINTREL_READER_CONTROL_WORDS_H
#define VINTREL_READER_CONTROL_WORDS_H

#include <cstddef>
#include <cstdint>

namespace vtl {

enum ControlWordKind : uint8_t {
    KindChar = 0,        ///< hands `index` to the character handler as a character
    KindDestination = 1, ///< changes the destination to the code in `index`
    KindProperty = 2,    ///< stores a value through the property table at `index`
    KindSpecial = 3,     ///< runs special action `index`
};

/// The special actions of KindSpecial rows.
enum SpecialAction : int32_t {
    SpecialBinary = 0,
    SpecialHex = 1,
    SpecialSkipIfUnknown = 2,
    SpecialRowDefaults = 3,
    SpecialCellBoundary = 4,
    SpecialEndRow = 5,
    SpecialEndCell = 6,
    SpecialMergeFirst = 7,
    SpecialMerge = 8,
    SpecialVertFirst = 9,
    SpecialVertMerge = 10,
    SpecialLastRow = 11,
    SpecialRed = 12,
    SpecialGreen = 13,
    SpecialBlue = 14,
    SpecialFamilyRoman = 15,
    SpecialFamilySwiss = 16,
    SpecialFamilyNil = 17,
    SpecialFamilyModern = 18,
    SpecialFamilyScript = 19,
    SpecialFamilyDecor = 20,
    SpecialFamilyTech = 21,
    SpecialFamilyBidi = 22,
    SpecialNonBreakingSpace = 23,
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

constexpr std::size_t controlWordCount = 107;
extern const ControlWord controlWords[controlWordCount];

/// Returns the first row whose keyword is exactly the `length` bytes at `name`, or null.
const ControlWord *findControlWord(const char *name, std::size_t length);

} // namespace vtl

#endif
