// The vector instructions the scans are built with: SSE2, which every x86-64 processor runs,
// and AVX2, compiled for the functions that use it and chosen at run time (see levels.h), with
// the few loads, compares and masks the scans are written in.
#ifndef VINTREL_SCAN_VECTOR_H
#define VINTREL_SCAN_VECTOR_H

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define VINTREL_SCAN_SSE2 1
// VINTREL_NO_AVX2 builds the SSE2 scans alone, as a processor without AVX2 runs them.
#if defined(__x86_64__) && !defined(VINTREL_NO_AVX2)
#include <immintrin.h>
#define VINTREL_SCAN_AVX2 1
#endif
#endif

namespace vtl::scan {

#if defined(VINTREL_SCAN_SSE2)
inline __m128i load(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline unsigned mask(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
inline __m128i equals(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
#endif

#if defined(VINTREL_SCAN_AVX2)
__attribute__((target("avx2"))) inline __m256i load32(const unsigned char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
__attribute__((target("avx2"))) inline unsigned mask32(__m256i v) {
    return static_cast<unsigned>(_mm256_movemask_epi8(v));
}
__attribute__((target("avx2"))) inline __m256i equals32(__m256i v, char c) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}
#endif

} // namespace vtl::scan

#endif
