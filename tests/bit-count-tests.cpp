// The lowest and highest set bits of a word, as every build counts them: with the compiler's
// instructions, or with the loops of a build with VINTREL_PORTABLE_BITS (the sanitizer build).
#include <cstdint>

#include <gtest/gtest.h>

#include "bit-count.h"

namespace {

TEST(BitCount, EveryLowestAndHighestBitOfBothWidths) {
    // Each pair of bits (a single bit when both are one), and each run of bits between them.
    for (unsigned low = 0; low < 64; ++low) {
        for (unsigned high = low; high < 64; ++high) {
            const uint64_t ends = (uint64_t{1} << low) | (uint64_t{1} << high);
            const uint64_t span = (~uint64_t{0} >> (63 - high)) & (~uint64_t{0} << low);
            for (const uint64_t bits : {ends, span}) {
                SCOPED_TRACE(testing::Message() << std::hex << "bits 0x" << bits);
                EXPECT_EQ(vtl::lowestSetBit(bits), low);
                EXPECT_EQ(vtl::highestSetBit(bits), high);
                if (high < 32) {
                    EXPECT_EQ(vtl::lowestSetBit(static_cast<uint32_t>(bits)), low);
                    EXPECT_EQ(vtl::highestSetBit(static_cast<uint32_t>(bits)), high);
                }
            }
        }
    }
}

} // namespace
