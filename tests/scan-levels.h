// The widths the converter's byte scans and word masks can run at in this build, for tests that
// run their documents at each of them: the ordinary build runs only the widest one the processor
// has, and the narrower ones would otherwise go untested on a wide machine.
#ifndef VINTREL_TESTS_SCAN_LEVELS_H
#define VINTREL_TESTS_SCAN_LEVELS_H

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/levels.h"

namespace vtltest {

/// True under valgrind, which checks the memory the conversions touch, not the widths of the
/// scans: the ordinary run holds those against each other, and memcheck runs the widest alone.
inline bool widestLevelOnly() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

/// Every level the build has code for, narrowest first, whether the processor runs it or not.
inline std::vector<vtl::scan::Level> scanLevels() {
    return {vtl::scan::LevelBytes, vtl::scan::LevelSse2, vtl::scan::LevelAvx2,
            vtl::scan::LevelAvx512};
}

inline std::string scanLevelName(vtl::scan::Level level) {
    switch (level) {
    case vtl::scan::LevelBytes:
        return "Bytes";
    case vtl::scan::LevelSse2:
        return "Sse2";
    case vtl::scan::LevelAvx2:
        return "Avx2";
    case vtl::scan::LevelAvx512:
        return "Avx512";
    }
    return "Unknown";
}

/// Runs the scans at one level while it lives, then at the widest again. `runs` tells whether
/// the build and the processor have that level.
class ScanLevelScope {
public:
    explicit ScanLevelScope(vtl::scan::Level level) : runs(vtl::scan::runAt(level) == level) {}
    ~ScanLevelScope() { vtl::scan::runAt(vtl::scan::widestLevel()); }
    ScanLevelScope(const ScanLevelScope &) = delete;
    ScanLevelScope &operator=(const ScanLevelScope &) = delete;

    const bool runs;
};

/// Calls `check` once at every level this build and processor run, each under a trace naming
/// the level.
template <typename Check> void atEveryScanLevel(Check check) {
    for (const vtl::scan::Level level : scanLevels()) {
        const ScanLevelScope scope(level);
        if (!scope.runs || (widestLevelOnly() && level != vtl::scan::widestLevel()))
            continue;
        SCOPED_TRACE("scans at level " + scanLevelName(level));
        check();
    }
}

/// A suite of tests run once at each level; a level the processor lacks is skipped, saying so.
class AtScanLevel : public testing::TestWithParam<vtl::scan::Level> {
protected:
    void SetUp() override {
        scope = std::make_unique<ScanLevelScope>(GetParam());
        if (!scope->runs)
            GTEST_SKIP() << "the scans of level " << scanLevelName(GetParam())
                         << " do not run on this processor or in this build";
        if (widestLevelOnly() && GetParam() != vtl::scan::widestLevel())
            GTEST_SKIP() << "under valgrind only the widest level of the scans runs";
    }
    void TearDown() override { scope.reset(); }

private:
    std::unique_ptr<ScanLevelScope> scope;
};

inline std::string scanLevelParamName(const testing::TestParamInfo<vtl::scan::Level> &info) {
    return scanLevelName(info.param);
}

} // namespace vtltest

#endif
