// Fuzz target: the converter against the reference built from the same sources with every
// fast path off, in both forms of the markup; each form must give the reference's result and
// bytes. The two forms must give the same result, and the UTF-8 form only well-formed UTF-8.
// Now and then the document goes to the converter behind a skipped group, which changes
// nothing, so that the boundary between two of the reader's input blocks falls at a point the
// input chooses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz-common.h"
#include "reference-conversion.h"

namespace {

// The size of the block the reader takes from its input at a time.
constexpr std::size_t readerBlock = 64 * 1024;

/// True when `text` is well-formed UTF-8: no stray or missing continuation byte, no overlong
/// form, no surrogate and nothing beyond U+10FFFF.
bool isUtf8(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte: the sequence's length, its bits of the value and the least value that
        // needs that length.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
        if (c < 0xC0 || c >= 0xF8 || n - i < length)
            return false;
        uint32_t value = c & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i + k] & 0x3Fu);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
            return false;
        i += length;
    }
    return true;
}

/// The input as the converter is given it: now and then behind a group skipped as an unknown
/// optional destination, at the top level, which leaves every part of the reader's state as it
/// found it and puts the boundary of two input blocks where the input chooses.
std::string documentOf(const uint8_t *data, std::size_t size) {
    std::string document;
    if (size > 0 && (data[0] & 3) == 3) {
        const std::size_t cut = (static_cast<std::size_t>(data[size - 1]) * 257u) % (size + 1);
        std::size_t padding = readerBlock - cut % readerBlock;
        if (padding < 12)
            padding += readerBlock;
        document = "{\\*\\skipped" + std::string(padding - 12, ' ') + "}";
    }
    document.append(reinterpret_cast<const char *>(data), size);
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace vtl::fuzz;
    std::string expected;
    const int expectedResult = convertWithoutFastPaths(data, size, expected);
    std::string expectedUtf8;
    const int expectedUtf8Result = convertUtf8WithoutFastPaths(data, size, expectedUtf8);

    const std::string document = documentOf(data, size);
    const auto *bytes = reinterpret_cast<const uint8_t *>(document.data());
    const Conversion conversion = convertInMemory(bytes, document.size());
    if (conversion.result != expectedResult)
        fail("the converter and the reference disagree on the result", conversion.result);
    if (conversion.output != expected)
        fail("the converter and the reference wrote different bytes", conversion.result);

    const Conversion utf8 = convertInMemory(bytes, document.size(), vtl::TextForm::Utf8);
    if (utf8.result != expectedUtf8Result)
        fail("the converter and the reference disagree on the result of the UTF-8 form",
             utf8.result);
    if (utf8.output != expectedUtf8)
        fail("the converter and the reference wrote different bytes in the UTF-8 form",
             utf8.result);
    if (utf8.result != conversion.result)
        fail("the two forms of the markup give different results", utf8.result);
    if (!isUtf8(utf8.output))
        fail("the UTF-8 form wrote bytes that are not UTF-8", utf8.result);
    return 0;
}
