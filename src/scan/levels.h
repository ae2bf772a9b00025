// The width the scans and word masks run at: the widest that this build has and this processor
// runs, decided once when the library loads, and for tests any narrower one (scan::runAt). The
// widest adds AVX-512 to AVX2 for one copy of the UTF-8 form.
#ifndef VINTREL_SCAN_LEVELS_H
#define VINTREL_SCAN_LEVELS_H

#include <cstdint>

#include "scan/vector.h"

namespace vtl {

#if defined(VINTREL_SCAN_SSE2)
/// True while the scans run sixteen bytes at a time, as every processor of this build can; only
/// tests turn it off, to run the byte-at-a-time scans of the same build (see scan::runAt).
inline bool scanWithSse2 = true;
#endif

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
inline bool processorPacksWithAvx512() {
    __builtin_cpu_init();
    return processorRunsAvx2() && __builtin_cpu_supports("popcnt") != 0 &&
           __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi2") != 0;
}
} // namespace scan

/// True when the processor runs AVX2, which scans 32 bytes at a time.
inline bool scanWithAvx2 = scan::processorRunsAvx2();
/// True when the processor runs AVX2 and the BMI bit operations, which read runs of words.
inline bool wordRunsWide = scan::processorRunsWideWords();
/// True when the processor also runs the AVX-512 byte packing, with which the UTF-8 form writes
/// the two-byte characters of text in a Latin page (plain-text.h).
inline bool packWithAvx512 = scan::processorPacksWithAvx512();
#endif

namespace scan {

/// The widths the scans and masks can run at in one build.
enum Level : uint8_t {
    LevelBytes = 0,  ///< a byte at a time
    LevelSse2 = 1,   ///< sixteen bytes at a time
    LevelAvx2 = 2,   ///< thirty-two bytes at a time, with AVX2 masks for runs of words
    LevelAvx512 = 3, ///< as LevelAvx2, with the UTF-8 form's Latin text packed by AVX-512
};

/// The widest level this build runs on this processor, the one conversions run at.
inline Level widestLevel() {
#if defined(VINTREL_SCAN_AVX2)
    if (processorPacksWithAvx512())
        return LevelAvx512;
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
    scanWithAvx2 = chosen >= LevelAvx2;
    wordRunsWide = chosen >= LevelAvx2 && processorRunsWideWords();
    packWithAvx512 = chosen == LevelAvx512;
#endif
#if defined(VINTREL_SCAN_SSE2)
    scanWithSse2 = chosen >= LevelSse2;
#endif
    return chosen;
}

} // namespace scan

} // namespace vtl

#endif
