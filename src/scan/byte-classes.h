// What each input byte is to the reader, as one table of 256 entries: the bytes that end a run
// of body text or of a skipped destination, and the letters, digits, sign, space and backslash
// of control words. The byte-at-a-time scans read the table; the scans of sixteen and
// thirty-two bytes compare with the same bytes, and a test holds every byte of their results
// against the table at each width. Also the values of hexadecimal digits and the text of a
// repeated space.
#ifndef VINTREL_SCAN_BYTE_CLASSES_H
#define VINTREL_SCAN_BYTE_CLASSES_H

#include <cstddef>
#include <cstdint>

namespace vtl {

/// The classes a byte can belong to, as bits: a byte may be in several.
enum ByteClass : uint8_t {
    /// Ends a plain run of body text: the three bytes the scanner acts on, the line ends it
    /// drops, and the zero byte, which prints nothing.
    ClassEndsPlainRun = 1u << 0,
    /// Ends a run inside a skipped destination, where every other byte is dropped.
    ClassEndsSkippedRun = 1u << 1,
    ClassLetter = 1u << 2,    ///< a letter of a control word's name, either case
    ClassDigit = 1u << 3,     ///< a digit of a control word's number
    ClassMinus = 1u << 4,     ///< the sign of a negative number
    ClassSpace = 1u << 5,     ///< the space that ends a control word, and may repeat in text
    ClassBackslash = 1u << 6, ///< the start of a control word or symbol
};

/// The sign of a negative number in a control word, and the delimiter that ends a word.
constexpr char controlWordSign = '-';
constexpr char controlWordDelimiter = ' ';

/// Adds `to` to the classes of each of `bytes`.
template <std::size_t count>
constexpr void markBytes(uint8_t (&classes)[256], const char (&bytes)[count], ByteClass to) {
    for (const char c : bytes)
        classes[static_cast<unsigned char>(c)] |= to;
}

/// The classes of each byte.
struct ByteClassTable {
    uint8_t classes[256];

    constexpr ByteClassTable() : classes{} {
        for (int c = 'a'; c <= 'z'; ++c)
            classes[c] |= ClassLetter;
        for (int c = 'A'; c <= 'Z'; ++c)
            classes[c] |= ClassLetter;
        for (int c = '0'; c <= '9'; ++c)
            classes[c] |= ClassDigit;
        markBytes(classes, {'\\', '{', '}', '\n', '\r', '\0'}, ClassEndsPlainRun);
        markBytes(classes, {'\\', '{', '}'}, ClassEndsSkippedRun);
        markBytes(classes, {controlWordSign}, ClassMinus);
        markBytes(classes, {controlWordDelimiter}, ClassSpace);
        markBytes(classes, {'\\'}, ClassBackslash);
    }
};
inline constexpr ByteClassTable byteClasses{};

/// True when byte `c` is in `byteClass`.
constexpr bool isInClass(unsigned char c, ByteClass byteClass) {
    return (byteClasses.classes[c] & byteClass) != 0;
}

constexpr bool endsPlainRun(unsigned char c) { return isInClass(c, ClassEndsPlainRun); }
constexpr bool endsSkippedRun(unsigned char c) { return isInClass(c, ClassEndsSkippedRun); }

/// True when `c`, printed right after `previous`, is a repeated space, which prints as
/// `nonBreakingSpace` instead of itself.
constexpr bool repeatsSpace(int previous, int c) { return c == ' ' && previous == ' '; }
/// The text of a non-breaking space: a repeated space, and \~.
constexpr char nonBreakingSpace[] = "&nbsp;";
constexpr std::size_t nonBreakingSpaceLength = sizeof nonBreakingSpace - 1;

/// The value of each byte as a hexadecimal digit, -1 for a byte that is none.
struct HexDigitValues {
    int8_t values[256];
    constexpr HexDigitValues() : values{} {
        for (int c = 0; c < 256; ++c) {
            if (c >= '0' && c <= '9')
                values[c] = static_cast<int8_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                values[c] = static_cast<int8_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                values[c] = static_cast<int8_t>(c - 'A' + 10);
            else
                values[c] = -1;
        }
    }
};
inline constexpr HexDigitValues hexDigitValues{};

/// The value of a hexadecimal digit, -1 for any other byte. A table rather than comparisons:
/// which kind of digit comes next in an escape cannot be predicted.
inline int hexDigitValue(int c) {
    return static_cast<unsigned>(c) < 256u ? hexDigitValues.values[c] : -1;
}

} // namespace vtl

#endif
