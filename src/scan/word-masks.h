// The masks that runs of control words are read from: for 64 bytes in a row, which are
// letters, digits, a minus sign, a space and a backslash, a bit for each byte. Computed a byte
// at a time from the byte classes, sixteen bytes at a time with SSE2 and thirty-two with AVX2;
// a test holds the vector masks of every byte against the table.
#ifndef VINTREL_SCAN_WORD_MASKS_H
#define VINTREL_SCAN_WORD_MASKS_H

#include <cstdint>

#include "scan/byte-classes.h"
#include "scan/levels.h"
#include "scan/vector.h"

namespace vtl {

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
        const unsigned classes = byteClasses.classes[c];
        m.letters |= (classes & ClassLetter) != 0 ? bit : 0;
        m.digits |= (classes & ClassDigit) != 0 ? bit : 0;
        m.minus |= (classes & ClassMinus) != 0 ? bit : 0;
        m.spaces |= (classes & ClassSpace) != 0 ? bit : 0;
        m.backslashes |= (classes & ClassBackslash) != 0 ? bit : 0;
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
        m.minus |= uint64_t{mask(equals(v, controlWordSign))} << i;
        m.spaces |= uint64_t{mask(equals(v, controlWordDelimiter))} << i;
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
        m.minus |= uint64_t{scan::mask32(scan::equals32(v, controlWordSign))} << i;
        m.spaces |= uint64_t{scan::mask32(scan::equals32(v, controlWordDelimiter))} << i;
        m.backslashes |= uint64_t{scan::mask32(scan::equals32(v, '\\'))} << i;
    }
    return m;
}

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

} // namespace vtl

#endif
