// The syntax of control words and escapes, which every path of the scanner reads by: a control
// word is a backslash, letters, an optional minus sign and digits, and a space that ends it and
// is consumed (any other byte after it is text); an escape is a backslash, an apostrophe and
// two hexadecimal digits, high first, standing for the byte of their value. The fast paths read
// them in the buffer, the general path a byte at a time; the differential test holds the two
// against each other.
#ifndef VINTREL_READER_SYNTAX_H
#define VINTREL_READER_SYNTAX_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "scan/byte-classes.h"
#include "scan/word-masks.h"

namespace vtl {

/// A byte, 0 to 255, that is a letter of a control word's name.
inline bool isWordLetter(int c) { return isInClass(static_cast<unsigned char>(c), ClassLetter); }
/// A byte, 0 to 255, that is a digit of a control word's number.
inline bool isWordDigit(int c) { return isInClass(static_cast<unsigned char>(c), ClassDigit); }
/// The sign of a negative number and the delimiter consumed after a word: their byte classes.
constexpr char wordSign = controlWordSign;
constexpr char wordDelimiter = controlWordDelimiter;

/// Room for a control word's letters and its terminating zero when the general path reads it; a
/// longer word is no word of the table.
constexpr std::size_t nameCapacity = 32;
/// Letters of a word that the fast paths read, and digits of its parameter: nine digits always
/// fit a 32-bit integer. A word with more of either takes the general path.
constexpr std::size_t fastWordLetters = 16;
constexpr std::size_t fastWordDigits = 9;
static_assert(fastWordDigits <= std::numeric_limits<int32_t>::digits10);

/// A number read a digit at a time: every digit is taken, and the value saturates at the limits
/// of a 32-bit integer.
class NumberValue {
public:
    void addDigit(int c) {
        if (value < saturation)
            value = value * 10 + (c - '0');
    }
    int32_t result(bool negative) const {
        const int64_t signedValue = negative ? -value : value;
        if (signedValue > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
        if (signedValue < std::numeric_limits<int32_t>::min())
            return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(signedValue);
    }

private:
    static constexpr int64_t saturation = int64_t{1} << 32;
    int64_t value = 0;
};

/// The value of the `count` digits at `p`, negated when `negative`.
inline int32_t numberValue(const unsigned char *p, std::size_t count, bool negative) {
    if (count <= fastWordDigits) {
        // Too few digits to reach the limits.
        int32_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value = value * 10 + (p[i] - '0');
        return negative ? -value : value;
    }
    NumberValue number;
    for (std::size_t i = 0; i < count; ++i)
        number.addDigit(p[i]);
    return number.result(negative);
}

/// The bounds of the control words in 64 bytes whose first byte is the first letter of a word
/// after its backslash, read from the bytes' masks by the syntax above, a bit for each byte.
struct WordBounds {
    uint64_t letterEnds; ///< the byte after each word's letters
    uint64_t signs;      ///< a sign right after a word's letters
    uint64_t numbers;    ///< the first digit of each word's number
    /// The byte after each word, past its delimiter. A word whose end lies beyond the 64 bytes
    /// has no bit here, and neither has any word after it; the words before it have theirs.
    uint64_t ends;
    /// The backslashes right before a word: a word ending at one is followed by another.
    uint64_t chained;
};

[[gnu::always_inline]] inline WordBounds wordBoundsOf(const WordMasks &m) {
    const uint64_t letters = m.letters;
    const uint64_t digits = m.digits;
    // A word starts at a letter after a backslash; the first byte is such a letter. Backslashes
    // of text or symbols give bits here too, but only after the last word of a run: the words
    // are followed one by one from the first.
    const uint64_t starts = ((m.backslashes << 1) | 1u) & letters;
    WordBounds bounds{};
    // Adding a run's lowest bit carries through it to the byte after it.
    bounds.letterEnds = (letters + starts) & ~letters;
    bounds.signs = bounds.letterEnds & m.minus;
    const uint64_t afterSign = (bounds.letterEnds & ~bounds.signs) | (bounds.signs << 1);
    bounds.numbers = afterSign & digits;
    const uint64_t wordEnds = ((digits + bounds.numbers) & ~digits) | (afterSign & ~digits);
    const uint64_t delimited = wordEnds & m.spaces;
    bounds.ends = (wordEnds & ~delimited) | (delimited << 1);
    bounds.chained = m.backslashes & (starts >> 1);
    return bounds;
}

/// The symbol that starts an escape, and the number of its digits.
constexpr char escapeSymbol = '\'';
constexpr int escapeDigits = 2;

/// The value of an escape's digits so far, `value`, followed by one more digit of value `digit`.
constexpr int withEscapeDigit(int value, int digit) { return value * 16 + digit; }

/// The byte that the two digits at `digits` of an escape stand for, or -1 when they are not two
/// hexadecimal digits.
inline int escapedByte(const unsigned char *digits) {
    static_assert(escapeDigits == 2, "an escape has two digits");
    const int high = hexDigitValue(digits[0]);
    const int low = hexDigitValue(digits[1]);
    if (high < 0 || low < 0)
        return -1;
    return withEscapeDigit(withEscapeDigit(0, high), low);
}

} // namespace vtl

#endif
