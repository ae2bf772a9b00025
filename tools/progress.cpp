// The progress line is rewritten with a carriage return and padded with spaces over what the
// previous one left, which works on every terminal without escape sequences.
#include "progress.h"

#include <cstdio>

#include "messages.h"

namespace vcli {

void Tally::fail(int result) {
    ++failed;
    // Codes 0 to 11 have a slot each; a negative code or one from 12 up lands in the extra last
    // slot, so the index never leaves the array.
    ++byResult[result >= 0 && result < countedResults ? static_cast<std::size_t>(result)
                                                      : static_cast<std::size_t>(countedResults)];
}

double Tally::elapsed() const {
    // The steady clock does not jump when the system time is set, so rates and estimates stay
    // sensible.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

std::string formatted(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string rate(const Tally &tally) {
    const double seconds = tally.elapsed();
    // A megabyte here is 1,000,000 bytes; the test avoids dividing by zero when no time has passed
    // yet.
    return formatted("%.1f MB/s",
                     seconds > 0 ? static_cast<double>(tally.bytes) / 1e6 / seconds : 0.0);
}

} // namespace

std::string progressLine(const Tally &tally) {
    std::string line =
        std::to_string(tally.done()) + "/" + std::to_string(tally.total) + " files, " + rate(tally);
    line += ", " + std::to_string(tally.failed.load()) + " failed";
    const double seconds = tally.elapsed();
    // The workers may raise the counters meanwhile, so one reading serves both the test and the
    // estimate.
    const std::uint64_t done = tally.done();
    // The first half second is too short for an estimate, a count of zero would divide by zero,
    // and a total below the count would wrap the unsigned subtraction.
    if (done > 0 && seconds > 0.5 && tally.total >= done) {
        // Sizes are learnt as files are converted, so the estimate goes by files.
        const auto left = static_cast<std::uint64_t>(static_cast<double>(tally.total - done) *
                                                     seconds / static_cast<double>(done));
        char text[48];
        std::snprintf(text, sizeof text, ", %llu:%02llu left",
                      static_cast<unsigned long long>(left / 60),
                      static_cast<unsigned long long>(left % 60));
        line += text;
    }
    return line;
}

std::string summaryLine(const Tally &tally) {
    std::string line = std::to_string(tally.converted.load()) + " converted, " +
                       std::to_string(tally.skipped.load()) + " skipped, " +
                       std::to_string(tally.failed.load()) + " failed";
    if (tally.failed > 0) {
        std::string counts;
        // The bound is inclusive because the array has one slot more than countedResults.
        for (std::size_t code = 0; code <= countedResults; ++code) {
            if (tally.byResult[code] == 0)
                continue;
            const char *name = resultName(static_cast<int>(code));
            // The first count opens the parenthesis and later ones follow a comma; the closing one
            // is added after the loop.
            counts += counts.empty() ? " (" : ", ";
            counts += (name != nullptr ? std::string(name) : std::string("other results")) + " " +
                      std::to_string(tally.byResult[code].load());
        }
        line += counts + ")";
    }
    line += "; " + formatted("%.2f MB", static_cast<double>(tally.bytes) / 1e6) + " in " +
            formatted("%.2f s", tally.elapsed()) + ", " + rate(tally);
    return line;
}

// The caller must hold the lock, since this reads and resets the shown length. An empty string
// padded to that width overwrites the old line with spaces, and the second carriage return leaves
// the cursor at the start.
void ErrorStream::wipe() {
    if (shown > 0)
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");
    shown = 0;
}

void ErrorStream::message(const std::string &line) {
    Lock guard(lock);
    // This also sets the shown length to zero, so the next progress line is drawn afresh below the
    // message, without padding.
    wipe();
    std::fprintf(stderr, "%s: %s\n", programName, line.c_str());
}

void ErrorStream::drawProgress(const Tally &tally) { drawLine(progressLine(tally)); }

void ErrorStream::drawLine(const std::string &line) {
    if (!progress)
        return;
    Lock guard(lock);
    // A line of 35 characters over one of 40 gets 5 spaces, which cover the old tail; the test
    // keeps the unsigned subtraction from wrapping.
    const int padding = shown > line.size() ? static_cast<int>(shown - line.size()) : 0;
    std::fprintf(stderr, "\r%s%*s", line.c_str(), padding, "");
    std::fflush(stderr);
    shown = line.size();
}

void ErrorStream::endProgress() {
    Lock guard(lock);
    wipe();
    std::fflush(stderr);
}

} // namespace vcli
