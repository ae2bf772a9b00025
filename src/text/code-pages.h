// The code pages that the UTF-8 form of the markup decodes the document's bytes by, and the
// charsets of fonts that name them. The tables are data of the library (code-pages.inc, written
// by make-code-pages.py beside it), never asked of the system.
#ifndef VINTREL_TEXT_CODE_PAGES_H
#define VINTREL_TEXT_CODE_PAGES_H

#include <cstddef>
#include <cstdint>

namespace vtl {

/// One code page. Bytes below 0x80 are ASCII in every page.
struct CodePage {
    int32_t number;
    /// The character of each byte from 0x80, U+FFFD where it has none or is a lead byte.
    const uint16_t *highHalf;
    /// Double-byte pages only (null otherwise): the row of `pairs` of each byte from 0x80 plus
    /// one, 0 for a byte that starts no pair.
    const uint8_t *leadRows;
    /// The character of each lead byte's row by its trail byte, U+FFFD where the pair does not
    /// decode.
    const uint16_t (*pairs)[256];

    /// True when `byte` (0x80 or above) starts a pair.
    bool isLead(unsigned byte) const { return leadRows != nullptr && leadRows[byte - 0x80] != 0; }
    /// The character of the lead byte `lead` followed by `trail`; U+FFFD when they do not decode.
    uint32_t pair(unsigned lead, unsigned trail) const {
        return pairs[leadRows[lead - 0x80] - 1][trail];
    }
};

/// The code page of `number`, or null for a page this library does not have.
const CodePage *findCodePage(int32_t number);
/// The page that a font's \fcharset names, or 0 where the document's page applies.
int32_t charsetCodePage(int32_t charset);
/// The number of code pages the library has.
std::size_t codePageCount();
/// The page by its place, 0 to codePageCount() - 1 (for the tests).
const CodePage &codePageAt(std::size_t index);

constexpr uint32_t replacementCharacter = 0xFFFD;
/// The most bytes one character takes in UTF-8.
constexpr std::size_t utf8Longest = 4;

/// Writes the UTF-8 form of `c` (at most U+10FFFF, no surrogate) at `out` and returns its length.
inline std::size_t encodeUtf8(uint32_t c, char *out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

/// The length of `text[0..length)` without a character that the end cuts short.
inline std::size_t wholeUtf8Length(const char *text, std::size_t length) {
    std::size_t start = length;
    // Back over at most three continuation bytes to the byte that starts the last character.
    for (std::size_t back = 0; back < utf8Longest && start > 0; ++back) {
        const auto byte = static_cast<unsigned char>(text[start - 1]);
        --start;
        if ((byte & 0xC0) != 0x80) {
            const std::size_t needs = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return start + needs <= length ? length : start;
        }
    }
    return length;
}

} // namespace vtl

#endif
