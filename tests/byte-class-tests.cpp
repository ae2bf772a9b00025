// The scans of runs of bytes and the control-word masks, at every width the build and the
// processor run, held against the table of byte classes for each of the 256 bytes: the vector
// scans compare with bytes of their own, and must stop at and mark the bytes the table names.
// The UTF-8 form's copies of plain text are held the same way against a copy a byte at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan-levels.h"
#include "scan/byte-classes.h"
#include "scan/byte-runs.h"
#include "scan/word-masks.h"
#include "text/code-pages.h"
#include "text/plain-text.h"

namespace {

using vtl::isInClass;

/// Long enough for whole vectors of each width before and after the byte tried, and a tail.
constexpr std::size_t runLength = 80;
/// Where the byte tried stands: at the start, inside the first vector and at its end, at the
/// boundaries of sixteen and thirty-two bytes, and in the tail the vectors leave.
constexpr std::size_t places[] = {0, 5, 15, 16, 31, 32, 47, 63, 64, 70, 79};
/// A byte in no class.
constexpr unsigned char filler = '.';

/// The masks the scanner reads runs of words from at the current level.
vtl::WordMasks masksAtThisLevel(const unsigned char *p) {
#if defined(VINTREL_SCAN_AVX2)
    if (vtl::wordRunsWide)
        return vtl::wordMasksWide(p);
#endif
    return vtl::wordMasks(p);
}

class ByteClasses : public vtltest::AtScanLevel {};

TEST_P(ByteClasses, PlainAndSkippedRunsStopAtTheBytesTheTableNames) {
    for (int byte = 0; byte < 256; ++byte) {
        const auto c = static_cast<unsigned char>(byte);
        for (const std::size_t at : places) {
            SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
            unsigned char text[runLength];
            std::memset(text, filler, sizeof text);
            text[at] = c;
            const std::size_t plainEnd = isInClass(c, vtl::ClassEndsPlainRun) ? at : runLength;
            EXPECT_EQ(vtl::plainSpan(text, runLength, 0), plainEnd);
            char copied[runLength] = {};
            ASSERT_EQ(vtl::copyPlainSpan(copied, text, runLength, 0), plainEnd);
            EXPECT_EQ(std::memcmp(copied, text, plainEnd), 0);
            const std::size_t skippedEnd = isInClass(c, vtl::ClassEndsSkippedRun) ? at : runLength;
            EXPECT_EQ(vtl::skippedSpan(text, runLength), skippedEnd);
        }
    }
}

TEST_P(ByteClasses, APlainRunStopsAtARepeatedSpace) {
    for (const std::size_t at : places) {
        SCOPED_TRACE(testing::Message() << "second space at " << at);
        unsigned char text[runLength];
        std::memset(text, filler, sizeof text);
        text[at] = ' ';
        // The space before it is the byte before, or the character printed before the run.
        if (at > 0)
            text[at - 1] = ' ';
        EXPECT_EQ(vtl::plainSpan(text, runLength, ' '), at);
        if (at > 0)
            EXPECT_EQ(vtl::plainSpan(text, runLength, 0), at);
        else
            EXPECT_EQ(vtl::plainSpan(text, runLength, 0), runLength);
    }
}

TEST_P(ByteClasses, WordMasksMarkTheBytesTheTableNames) {
    constexpr uint64_t none = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const auto c = static_cast<unsigned char>(byte);
        for (const std::size_t at : places) {
            if (at >= 64)
                continue;
            SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
            // The 64 bytes read, and the 16 beyond them that a wide load may touch.
            unsigned char text[64 + 16];
            std::memset(text, filler, sizeof text);
            text[at] = c;
            const uint64_t bit = uint64_t{1} << at;
            const vtl::WordMasks masks = masksAtThisLevel(text);
            EXPECT_EQ(masks.letters, isInClass(c, vtl::ClassLetter) ? bit : none);
            EXPECT_EQ(masks.digits, isInClass(c, vtl::ClassDigit) ? bit : none);
            EXPECT_EQ(masks.minus, isInClass(c, vtl::ClassMinus) ? bit : none);
            EXPECT_EQ(masks.spaces, isInClass(c, vtl::ClassSpace) ? bit : none);
            EXPECT_EQ(masks.backslashes, isInClass(c, vtl::ClassBackslash) ? bit : none);
        }
    }
}

/// A code page's UTF-8 bytes of each byte from 0x80, as the UTF-8 form's copies take them, and
/// whether its bytes from 0xA0 are U+00A0 to U+00FF.
struct EncodedPage {
    vtl::EncodedByte high[128];
    bool latin;
};

EncodedPage encodedPage(int32_t number) {
    const vtl::CodePage *page = vtl::findCodePage(number);
    EXPECT_NE(page, nullptr);
    EncodedPage encoded{};
    encoded.latin = page->leadRows == nullptr;
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        char bytes[vtl::utf8Longest] = {};
        vtl::EncodedByte &e = encoded.high[byte - 0x80];
        e.length = static_cast<uint8_t>(vtl::encodeUtf8(page->highHalf[byte - 0x80], bytes));
        std::memcpy(e.bytes, bytes, sizeof e.bytes);
        if (byte >= 0xA0)
            encoded.latin = encoded.latin && page->highHalf[byte - 0x80] == byte;
    }
    return encoded;
}

/// What copyPlainText must do, a byte at a time: the bytes the byte form copies as they are, each
/// from 0x80 by the table (or, with `leads`, a stop at it).
struct ExpectedText {
    std::string written;
    std::size_t read;
    int previous;
};

ExpectedText copiedByteByByte(const std::vector<unsigned char> &text, int previous,
                              const EncodedPage &page, bool leads) {
    ExpectedText expected{{}, 0, previous};
    for (; expected.read < text.size(); ++expected.read) {
        const unsigned char c = text[expected.read];
        if (c >= 0x80) {
            if (leads)
                break;
            const vtl::EncodedByte &e = page.high[c - 0x80];
            expected.written.append(e.bytes, e.length);
            expected.previous = 0x80;
            continue;
        }
        if (vtl::endsPlainRun(c) || vtl::repeatsSpace(expected.previous, c))
            break;
        expected.written.push_back(static_cast<char>(c));
        expected.previous = c;
    }
    return expected;
}

/// Text of letters and spaces with bytes from 0x80 among them, now and then a byte that ends a
/// run: of every kind the copies tell apart, in runs long enough for vectors of each width.
std::vector<unsigned char> mixedText(std::mt19937 &random, std::size_t length) {
    static const unsigned char stops[] = {'\\', '{', '}', '\n', '\r', 0};
    std::vector<unsigned char> text(length);
    for (unsigned char &c : text) {
        const auto kind = static_cast<unsigned>(random() % 100);
        if (kind < 8)
            c = static_cast<unsigned char>(0xA0 + random() % 0x60);
        else if (kind < 10)
            c = static_cast<unsigned char>(0x80 + random() % 0x20);
        else if (kind < 22)
            c = ' ';
        else if (kind < 23)
            c = stops[random() % std::size(stops)];
        else
            c = static_cast<unsigned char>('a' + random() % 26);
    }
    return text;
}

TEST_P(ByteClasses, Utf8PlainTextIsCopiedAsAByteAtATime) {
    std::mt19937 random(34);
    // A page of U+00A0 to U+00FF above 0xA0 and one of other letters.
    const EncodedPage pages[] = {encodedPage(1252), encodedPage(1251)};
    ASSERT_TRUE(pages[0].latin);
    ASSERT_FALSE(pages[1].latin);
    for (int trial = 0; trial < 3000; ++trial) {
        const std::vector<unsigned char> text = mixedText(random, 1 + random() % 300);
        const int previous = random() % 4 == 0 ? int{' '} : int{'x'};
        const EncodedPage &page = pages[trial % 2];
        const bool leads = trial % 5 == 4;
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const ExpectedText expected = copiedByteByByte(text, previous, page, leads);
        // Room for the text three times over and the copies' slack.
        std::vector<char> to(3 * text.size() + 256);
        const vtl::PlainText copied = vtl::copyPlainText(
            to.data(), to.size(), text.data(), text.size(), previous, page.high, leads, page.latin);
        ASSERT_EQ(copied.read, expected.read);
        ASSERT_EQ(std::string(to.data(), copied.written), expected.written);
        ASSERT_EQ(copied.previous, expected.previous);
        // The copy of bytes below 0x80 stops at the first byte from 0x80 as well.
        const ExpectedText ascii = copiedByteByByte(text, previous, page, true);
        std::vector<char> asciiTo(text.size() + 64);
        ASSERT_EQ(vtl::scanAsciiSpan<false>(nullptr, text.data(), text.size(), previous),
                  ascii.read);
        ASSERT_EQ(vtl::scanAsciiSpan<true>(asciiTo.data(), text.data(), text.size(), previous),
                  ascii.read);
        ASSERT_EQ(std::string(asciiTo.data(), ascii.read), ascii.written);
    }
}

TEST_P(ByteClasses, Utf8PlainTextStopsAtTheBytesTheTableNames) {
    const EncodedPage page = encodedPage(1252);
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::size_t at : places) {
            SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
            // Bytes from 0xA0 around the byte tried, so that the blocks hold some.
            std::vector<unsigned char> text(runLength, filler);
            for (std::size_t i = 3; i < runLength; i += 7)
                text[i] = 0xE9;
            text[at] = static_cast<unsigned char>(byte);
            for (const bool leads : {false, true}) {
                const ExpectedText expected = copiedByteByByte(text, 0, page, leads);
                std::vector<char> to(3 * runLength + 256);
                const vtl::PlainText copied = vtl::copyPlainText(
                    to.data(), to.size(), text.data(), text.size(), 0, page.high, leads, !leads);
                EXPECT_EQ(copied.read, expected.read);
                EXPECT_EQ(std::string(to.data(), copied.written), expected.written);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ByteClasses, testing::ValuesIn(vtltest::scanLevels()),
                         vtltest::scanLevelParamName);

} // namespace
