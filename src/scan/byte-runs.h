// The scans over runs of bytes that the reader and the writer share: how many bytes from here
// on body text prints as themselves (a repeated space prints as "&nbsp;"), and how many a
// skipped destination drops; thirty-two bytes at a time where the processor runs AVX2, sixteen
// where it has SSE2, a byte at a time otherwise, all of them stopping at the bytes that
// byte-classes.h names.
#ifndef VINTREL_SCAN_BYTE_RUNS_H
#define VINTREL_SCAN_BYTE_RUNS_H

#include <cstddef>
#include <cstdint>

#include "bit-count.h"
#include "scan/byte-classes.h"
#include "scan/levels.h"
#include "scan/vector.h"

namespace vtl {

/// From `p[i]` on to `p[n]`, a byte at a time: the index of the first byte that ends a plain run
/// or repeats a space, `previous` being the character printed before `p[i]`. With `copy`, the
/// bytes before it are also copied to `to`.
template <bool copy>
inline std::size_t scanPlainBytes(char *to, const unsigned char *p, std::size_t i, std::size_t n,
                                  int previous) {
    for (; i < n; ++i) {
        const unsigned char c = p[i];
        if (endsPlainRun(c) || repeatsSpace(previous, c))
            break;
        previous = c;
        if constexpr (copy)
            to[i] = static_cast<char>(c);
    }
    return i;
}

/// From `p[i]` on to `p[n]`, a byte at a time: the index of the first byte that ends a skipped
/// run.
inline std::size_t skippedBytes(const unsigned char *p, std::size_t i, std::size_t n) {
    while (i < n && !endsSkippedRun(p[i]))
        ++i;
    return i;
}

#if defined(VINTREL_SCAN_SSE2)

/// Counts the bytes at the start of `p[0..n)` that body text prints as themselves: none ends a
/// plain run or repeats a space. `previous` is the character printed just before `p`. With
/// `copy`, the bytes are also copied to `to`, which has room for `n` bytes; bytes of `to` after
/// them may be overwritten too.
template <bool copy>
inline std::size_t scanPlainSpan16(char *to, const unsigned char *p, std::size_t n, int previous) {
    std::size_t i = 0;
    unsigned previousSpace = previous == ' ' ? 1u : 0u;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = scan::load(p + i);
        if constexpr (copy)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), v);
        const __m128i ends =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(scan::equals(v, '\\'), scan::equals(v, '{')),
                                      _mm_or_si128(scan::equals(v, '}'), scan::equals(v, '\n'))),
                         _mm_or_si128(scan::equals(v, '\r'), scan::equals(v, '\0')));
        // repeatsSpace for sixteen bytes: the spaces whose byte before is a space.
        const unsigned spaces = scan::mask(scan::equals(v, ' '));
        const unsigned stops = scan::mask(ends) | (spaces & ((spaces << 1) | previousSpace));
        if (stops != 0)
            return i + lowestSetBit(stops);
        previousSpace = spaces >> 15;
    }
    return scanPlainBytes<copy>(to, p, i, n, i > 0 ? p[i - 1] : previous);
}

/// The number of bytes at the start of `p[0..n)` that a skipped destination drops.
inline std::size_t skippedSpan16(const unsigned char *p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = scan::load(p + i);
        const __m128i ends = _mm_or_si128(_mm_or_si128(scan::equals(v, '\\'), scan::equals(v, '{')),
                                          scan::equals(v, '}'));
        if (const unsigned stops = scan::mask(ends); stops != 0)
            return i + lowestSetBit(stops);
    }
    return skippedBytes(p, i, n);
}

#if defined(VINTREL_SCAN_AVX2)

/// scanPlainSpan16 thirty-two bytes at a time; the last bytes go through scanPlainSpan16.
template <bool copy>
__attribute__((target("avx2"))) std::size_t scanPlainSpan32(char *to, const unsigned char *p,
                                                            std::size_t n, int previous) {
    std::size_t i = 0;
    unsigned previousSpace = previous == ' ' ? 1u : 0u;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = scan::load32(p + i);
        if constexpr (copy)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i), v);
        const __m256i ends = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(scan::equals32(v, '\\'), scan::equals32(v, '{')),
                            _mm256_or_si256(scan::equals32(v, '}'), scan::equals32(v, '\n'))),
            _mm256_or_si256(scan::equals32(v, '\r'), scan::equals32(v, '\0')));
        const unsigned spaces = scan::mask32(scan::equals32(v, ' '));
        const unsigned stops = scan::mask32(ends) | (spaces & ((spaces << 1) | previousSpace));
        if (stops != 0)
            return i + lowestSetBit(stops);
        previousSpace = spaces >> 31;
    }
    return i + scanPlainSpan16<copy>(copy ? to + i : to, p + i, n - i, i > 0 ? p[i - 1] : previous);
}

/// skippedSpan16 thirty-two bytes at a time.
__attribute__((target("avx2"))) inline std::size_t skippedSpan32(const unsigned char *p,
                                                                 std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = scan::load32(p + i);
        const __m256i ends =
            _mm256_or_si256(_mm256_or_si256(scan::equals32(v, '\\'), scan::equals32(v, '{')),
                            scan::equals32(v, '}'));
        if (const unsigned stops = scan::mask32(ends); stops != 0)
            return i + lowestSetBit(stops);
    }
    return i + skippedSpan16(p + i, n - i);
}

template <bool copy>
inline std::size_t scanPlainSpan(char *to, const unsigned char *p, std::size_t n, int previous) {
    if (scanWithAvx2)
        return scanPlainSpan32<copy>(to, p, n, previous);
    return scanWithSse2 ? scanPlainSpan16<copy>(to, p, n, previous)
                        : scanPlainBytes<copy>(to, p, 0, n, previous);
}

inline std::size_t skippedSpan(const unsigned char *p, std::size_t n) {
    if (scanWithAvx2)
        return skippedSpan32(p, n);
    return scanWithSse2 ? skippedSpan16(p, n) : skippedBytes(p, 0, n);
}

#else

template <bool copy>
inline std::size_t scanPlainSpan(char *to, const unsigned char *p, std::size_t n, int previous) {
    return scanWithSse2 ? scanPlainSpan16<copy>(to, p, n, previous)
                        : scanPlainBytes<copy>(to, p, 0, n, previous);
}

inline std::size_t skippedSpan(const unsigned char *p, std::size_t n) {
    return scanWithSse2 ? skippedSpan16(p, n) : skippedBytes(p, 0, n);
}

#endif

#else

template <bool copy>
inline std::size_t scanPlainSpan(char *to, const unsigned char *p, std::size_t n, int previous) {
    return scanPlainBytes<copy>(to, p, 0, n, previous);
}

inline std::size_t skippedSpan(const unsigned char *p, std::size_t n) {
    return skippedBytes(p, 0, n);
}

#endif

/// The number of bytes at the start of `p[0..n)` that body text prints as themselves after the
/// character `previous`.
inline std::size_t plainSpan(const unsigned char *p, std::size_t n, int previous) {
    return scanPlainSpan<false>(nullptr, p, n, previous);
}

/// Copies the bytes that plainSpan(p, n, previous) counts to `to`, which has room for `n`
/// bytes, and returns their number; the bytes of `to` after them may be overwritten too.
inline std::size_t copyPlainSpan(char *to, const unsigned char *p, std::size_t n, int previous) {
    return scanPlainSpan<true>(to, p, n, previous);
}

} // namespace vtl

#endif
