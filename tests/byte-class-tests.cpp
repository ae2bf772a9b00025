// The scans of runs of bytes and the control-word masks, at every width the build and the
// processor run, held against the table of byte classes for each of the 256 bytes: the vector
// scans compare with bytes of their own, and must stop at and mark the bytes the table names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "scan-levels.h"
#include "scan/byte-classes.h"
#include "scan/byte-runs.h"
#include "scan/word-masks.h"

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

INSTANTIATE_TEST_SUITE_P(Levels, ByteClasses, testing::ValuesIn(vtltest::scanLevels()),
                         vtltest::scanLevelParamName);

} // namespace
