// The record of a batch: one JSON object per input in a JSON Lines file.
#ifndef VINTREL_TOOLS_REPORT_H
#define VINTREL_TOOLS_REPORT_H

#include "threads.h"
#include <cstdint>
#include <cstdio>
#include <string>

namespace vcli {

/// The bytes as a JSON string literal. Valid UTF-8 passes unchanged (control characters,
/// quotes and backslashes escaped); each byte that is not part of valid UTF-8 is written as
/// \u00XX, the character of the same value in Latin-1. `exact` is set to false when that
/// happened, so that the reader knows to look at the hexadecimal copy.
std::string jsonString(const std::string &bytes, bool &exact);

/// The bytes as lower-case hexadecimal digits, two per byte.
std::string hexBytes(const std::string &bytes);

enum Outcome { OutcomeConverted, OutcomeFailed, OutcomeSkipped };

struct ReportEntry {
    const std::string *input;
    const std::string *output; ///< nullptr for a folder that could not be read
    Outcome outcome;
    int result;                ///< the library's result; unused when skipped
    const std::string *reason; ///< the failure in words, or nullptr
    std::uint64_t bytes;
    double seconds;
};

class Report {
public:
    /// Opens (empties) the report file; returns 0 or an errno value.
    int open(const std::string &path);
    /// Writes one line; safe to call from several threads.
    void write(const ReportEntry &entry);
    /// Closes the file; returns 0 or an errno value of the first failed write.
    int close();
    bool active() const { return file != nullptr; }

private:
    std::FILE *file = nullptr;
    Mutex lock;
    int error = 0;
};

} // namespace vcli

#endif
