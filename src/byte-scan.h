// Which input bytes body text prints as themselves and which a skipped destination drops, and
// the scans over runs of them that the reader and the writer share: thirty-two bytes at a time
// where the processor runs AVX2, sixteen where it has SSE2, a byte at a time otherwise. Also
// the load that keys words, the masks that runs of control words are read from, and the values
// of hexadecimal digits.
#ifndef VINTREL_BYTE_SCAN_H
#define VINTREL_BYTE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bit-count.h"

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define VINTREL_SCAN_SSE2 1
// AVX2 is chosen at run time on x86-64; VINTREL_NO_AVX2 builds the SSE2 scans alone, as a
// processor without AVX2 runs them.
#if defined(__x86_64__) && !defined(VINTREL_NO_AVX2)
#include <immintrin.h>
#define VINTREL_SCAN_AVX2 1
#endif
#endif

namespace vtl {

/// Bytes that end a plain run of body text: the three the scanner acts on, the line ends it
/// drops, and the zero byte, which prints nothing.
constexpr bool endsPlainRun(unsigned char c) {
    return c == '\\' || c == '{' || c == '}' || c == '\n' || c == '\r' || c == 0;
}

/// True when `c`, printed right after `previous`, is a repeated space, which prints as
/// `nonBreakingSpace` instead of itself.
constexpr bool repeatsSpace(int previous, int c) { return c == ' ' && previous == ' '; }
/// The text of a non-breaking space: a repeated space, and \~.
constexpr char nonBreakingSpace[] = "&nbsp;";
constexpr std::size_t nonBreakingSpaceLength = sizeof nonBreakingSpace - 1;

/// Bytes that end a run inside a skipped destination, where every other byte is dropped.
constexpr bool endsSkippedRun(unsigned char c) { return c == '\\' || c == '{' || c == '}'; }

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

/// Reads `length` bytes, up to eight, as a little-endian number whatever the machine's byte
/// order: byte `i` is bits `8 i` to `8 i + 7`, and the bytes beyond `length` are zero.
template <std::size_t length> inline uint64_t loadLittleEndian(const unsigned char *p) {
    static_assert(length > 0 && length <= 8, "one to eight bytes");
    uint64_t value = 0;
    std::memcpy(&value, p, length);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

/// Reads eight bytes as a little-endian number, whatever the machine's byte order.
inline uint64_t loadLittleEndian64(const unsigned char *p) { return loadLittleEndian<8>(p); }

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

/// True while the scans run sixteen bytes at a time, as every processor of this build can; only
/// tests turn it off, to run the byte-at-a-time scans of the same build (see scan::runAt).
inline bool scanWithSse2 = true;

namespace scan {
inline __m128i load(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline unsigned mask(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
inline __m128i equals(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
} // namespace scan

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

namespace scan {
inline bool processorRunsAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
inline bool processorRunsWideWords() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0 &&
           __builtin_cpu_supports("bmi2") != 0;
}
} // namespace scan

/// True when the processor runs AVX2, which scans 32 bytes at a time.
inline bool scanWithAvx2 = scan::processorRunsAvx2();

namespace scan {
__attribute__((target("avx2"))) inline __m256i load32(const unsigned char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
__attribute__((target("avx2"))) inline unsigned mask32(__m256i v) {
    return static_cast<unsigned>(_mm256_movemask_epi8(v));
}
__attribute__((target("avx2"))) inline __m256i equals32(__m256i v, char c) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}
} // namespace scan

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

/// The bytes of a control word among 64 in a row, a bit for each byte, the first byte in the
/// lowest bit: which are letters, digits, a minus sign, a space and a backslash.
struct WordMasks {
    uint64_t letters;
    uint64_t digits;
    uint64_t minus;
    uint64_t spaces;
    uint64_t backslashes;
};

/// WordMasks of `p[0..64)` a byte at a time.
inline WordMasks wordMasksBytes(const unsigned char *p) {
    WordMasks m{};
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned c = p[i];
        const uint64_t bit = uint64_t{1} << i;
        m.letters |= ((c | 0x20u) - 'a' < 26u) ? bit : 0;
        m.digits |= (c - '0' < 10u) ? bit : 0;
        m.minus |= c == '-' ? bit : 0;
        m.spaces |= c == ' ' ? bit : 0;
        m.backslashes |= c == '\\' ? bit : 0;
    }
    return m;
}

#if defined(VINTREL_SCAN_SSE2)

namespace scan {
// Letters, made lower case, and digits moved to the lowest signed bytes, where one signed
// compare with the bound tells them from every other byte.
constexpr char letterShift = static_cast<char>(0x80 - 'a');
constexpr char letterBound = static_cast<char>(0x80 + 26);
constexpr char digitShift = static_cast<char>(0x80 - '0');
constexpr char digitBound = static_cast<char>(0x80 + 10);
} // namespace scan

/// WordMasks of `p[0..64)` sixteen bytes at a time.
inline WordMasks wordMasks16(const unsigned char *p) {
    using namespace scan;
    WordMasks m{};
    for (unsigned i = 0; i < 64; i += 16) {
        const __m128i v = load(p + i);
        const __m128i folded =
            _mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(letterShift));
        const __m128i letter = _mm_cmpgt_epi8(_mm_set1_epi8(letterBound), folded);
        const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(digitShift));
        const __m128i digit = _mm_cmpgt_epi8(_mm_set1_epi8(digitBound), shifted);
        m.letters |= uint64_t{mask(letter)} << i;
        m.digits |= uint64_t{mask(digit)} << i;
        m.minus |= uint64_t{mask(equals(v, '-'))} << i;
        m.spaces |= uint64_t{mask(equals(v, ' '))} << i;
        m.backslashes |= uint64_t{mask(equals(v, '\\'))} << i;
    }
    return m;
}

#if defined(VINTREL_SCAN_AVX2)

/// WordMasks of `p[0..64)` thirty-two bytes at a time.
__attribute__((target("avx2"))) inline WordMasks wordMasks32(const unsigned char *p) {
    WordMasks m{};
    for (unsigned i = 0; i < 64; i += 32) {
        const __m256i v = scan::load32(p + i);
        const __m256i folded = _mm256_add_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)),
                                               _mm256_set1_epi8(scan::letterShift));
        const __m256i letter = _mm256_cmpgt_epi8(_mm256_set1_epi8(scan::letterBound), folded);
        const __m256i shifted = _mm256_add_epi8(v, _mm256_set1_epi8(scan::digitShift));
        const __m256i digit = _mm256_cmpgt_epi8(_mm256_set1_epi8(scan::digitBound), shifted);
        m.letters |= uint64_t{scan::mask32(letter)} << i;
        m.digits |= uint64_t{scan::mask32(digit)} << i;
        m.minus |= uint64_t{scan::mask32(scan::equals32(v, '-'))} << i;
        m.spaces |= uint64_t{scan::mask32(scan::equals32(v, ' '))} << i;
        m.backslashes |= uint64_t{scan::mask32(scan::equals32(v, '\\'))} << i;
    }
    return m;
}

/// True when the processor runs AVX2 and the BMI bit operations, which read runs of words.
inline bool wordRunsWide = scan::processorRunsWideWords();

__attribute__((target("avx2"))) inline WordMasks wordMasksWide(const unsigned char *p) {
    return wordMasks32(p);
}

#else

inline WordMasks wordMasksWide(const unsigned char *p) { return wordMasks16(p); }

#endif

/// WordMasks of `p[0..64)` with the baseline instructions.
inline WordMasks wordMasks(const unsigned char *p) {
    return scanWithSse2 ? wordMasks16(p) : wordMasksBytes(p);
}

#else

inline WordMasks wordMasks(const unsigned char *p) { return wordMasksBytes(p); }
inline WordMasks wordMasksWide(const unsigned char *p) { return wordMasksBytes(p); }

#endif

namespace scan {

/// The widths the scans and masks above can run at in one build.
enum Level : uint8_t {
    LevelBytes = 0, ///< a byte at a time
    LevelSse2 = 1,  ///< sixteen bytes at a time
    LevelAvx2 = 2,  ///< thirty-two bytes at a time, with AVX2 masks for runs of words
};

/// The widest level this build runs on this processor, the one conversions run at.
inline Level widestLevel() {
#if defined(VINTREL_SCAN_AVX2)
    if (processorRunsAvx2())
        return LevelAvx2;
#endif
#if defined(VINTREL_SCAN_SSE2)
    return LevelSse2;
#else
    return LevelBytes;
#endif
}

/// Runs the scans at `level`, or at the widest level when that is narrower, and returns the
/// level they now run at. For tests, which hold the levels of one build against each other; it
/// must not be called while a conversion runs.
inline Level runAt(Level level) {
    const Level widest = widestLevel();
    const Level chosen = level < widest ? level : widest;
#if defined(VINTREL_SCAN_AVX2)
    scanWithAvx2 = chosen == LevelAvx2;
    wordRunsWide = chosen == LevelAvx2 && processorRunsWideWords();
#endif
#if defined(VINTREL_SCAN_SSE2)
    scanWithSse2 = chosen >= LevelSse2;
#endif
    return chosen;
}

} // namespace scan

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
