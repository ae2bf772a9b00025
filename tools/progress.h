// What a batch has done so far: the counts behind the progress line and the final summary.
#ifndef VINTREL_TOOLS_PROGRESS_H
#define VINTREL_TOOLS_PROGRESS_H

#include "threads.h"
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace vcli {

/// Result codes counted one by one in the summary; any later code is counted as "other".
constexpr int countedResults = 12;

struct Tally {
    std::atomic<std::uint64_t> converted{0};
    std::atomic<std::uint64_t> skipped{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> bytes{0}; ///< input bytes of the files converted or failed
    std::array<std::atomic<std::uint64_t>, countedResults + 1> byResult{};
    std::uint64_t total = 0; ///< files planned
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void fail(int result);
    std::uint64_t done() const { return converted + skipped + failed; }
    double elapsed() const;
};

/// Standard error, shared by the progress line and the messages printed while it is shown.
class ErrorStream {
public:
    explicit ErrorStream(bool drawProgress) : progress(drawProgress) {}
    /// Prints a message line, wiping the progress line first.
    void message(const std::string &line);
    /// Redraws the progress line in place.
    void drawProgress(const Tally &tally);
    /// Redraws the progress line with other words, such as the count of files found so far.
    void drawLine(const std::string &line);
    /// Wipes the progress line, for the summary to follow.
    void endProgress();

private:
    void wipe();
    Mutex lock;
    bool progress;
    std::size_t shown = 0; ///< length of the line on the terminal
};

/// The progress line: "120/5000 files, 45.2 MB/s, 2 failed, 0:42 left".
std::string progressLine(const Tally &tally);

/// The summary, e.g. "118 converted, 0 skipped, 2 failed (ResultUnclosedGroup 2); 12.3 MB in
/// 1.20 s, 10.3 MB/s".
std::string summaryLine(const Tally &tally);

} // namespace vcli

#endif
