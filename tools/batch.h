// Batch mode: many inputs converted into an output folder on several threads.
#ifndef VINTREL_TOOLS_BATCH_H
#define VINTREL_TOOLS_BATCH_H

#include "options.h"

namespace vcli {

/// Exit statuses of a batch besides 0 and the usage error.
constexpr int exitFailed = 1;
constexpr int exitUsage = 64; ///< as sysexits.h's EX_USAGE
constexpr int exitInterruptedBase = 128;

/// Plans the batch (finds the inputs, names the outputs, refuses colliding ones), then
/// converts; returns the exit status.
int runBatch(const Options &options);

} // namespace vcli

#endif
