// The positions of the lowest and the highest set bit of a word, which the byte scans, the
// runs of control words, the group stack and the walk over the formatting tags take from their
// masks. GCC and clang count them with one instruction; other compilers, and builds with
// VINTREL_PORTABLE_BITS (which CI makes, so that these loops are tested), count them in a loop.
#ifndef VINTREL_BIT_COUNT_H
#define VINTREL_BIT_COUNT_H

#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && !defined(VINTREL_PORTABLE_BITS)
#define VINTREL_BIT_BUILTINS 1
#endif

namespace vtl {

/// The number of the lowest set bit of `bits`, which is not zero.
inline unsigned lowestSetBit(uint64_t bits) {
#if defined(VINTREL_BIT_BUILTINS)
    return static_cast<unsigned>(__builtin_ctzll(bits));
#else
    unsigned bit = 0;
    while ((bits & 1u) == 0) {
        bits >>= 1;
        ++bit;
    }
    return bit;
#endif
}

/// The number of the lowest set bit of `bits`, which is not zero.
inline unsigned lowestSetBit(uint32_t bits) {
#if defined(VINTREL_BIT_BUILTINS)
    return static_cast<unsigned>(__builtin_ctz(bits));
#else
    return lowestSetBit(uint64_t{bits});
#endif
}

/// The number of the highest set bit of `bits`, which is not zero.
inline unsigned highestSetBit(uint64_t bits) {
#if defined(VINTREL_BIT_BUILTINS)
    return 63u - static_cast<unsigned>(__builtin_clzll(bits));
#else
    unsigned bit = 63;
    while ((bits >> bit) == 0)
        --bit;
    return bit;
#endif
}

/// The number of the highest set bit of `bits`, which is not zero.
inline unsigned highestSetBit(uint32_t bits) {
#if defined(VINTREL_BIT_BUILTINS)
    return 31u - static_cast<unsigned>(__builtin_clz(bits));
#else
    return highestSetBit(uint64_t{bits});
#endif
}

} // namespace vtl

#endif
