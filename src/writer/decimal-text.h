// The decimal text of a 32-bit integer, as %d prints it: written for tags and for table markup.
#ifndef VINTREL_WRITER_DECIMAL_TEXT_H
#define VINTREL_WRITER_DECIMAL_TEXT_H

#include <cstddef>
#include <cstdint>

namespace vtl {

/// Room for the decimal text of any 32-bit integer: a minus sign and ten digits.
constexpr std::size_t decimalCapacity = 11;

/// Writes `value` in decimal, as %d prints it, at the end of `digits`, and returns the index
/// where the text starts.
inline std::size_t formatDecimal(int32_t value, char (&digits)[decimalCapacity]) {
    std::size_t at = decimalCapacity;
    // Work in unsigned so that the most negative value has a magnitude too.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--at] = '-';
    return at;
}

} // namespace vtl

#endif
