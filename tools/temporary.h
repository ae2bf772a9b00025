// The temporary files of a batch: each output is written under a temporary name beside it and
// renamed when whole. The name tells which host and process made it, so that a later run can
// remove what an ended run of its own host left behind and leave alone what another host's
// (the folder may be shared) or a running process's still writes.
#ifndef VINTREL_TOOLS_TEMPORARY_H
#define VINTREL_TOOLS_TEMPORARY_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace vcli {

/// The process that makes temporaries, and its host as it appears in their names.
struct TemporaryOwner {
    unsigned long pid = 0;
    std::string host;
};

/// This process on this host.
TemporaryOwner thisProcess();

/// A host name as temporaries carry it: every byte but ASCII letters, digits, '-', '_' and '.'
/// replaced by '_'.
std::string hostInNames(const std::string &host);

/// `.<output name, at most 160 bytes>.vintrel-tmp.<pid>@<host>.<random, 16 hex digits>`.
std::string temporaryName(const std::string &outputName, const TemporaryOwner &owner,
                          std::uint64_t random);

/// True when `name` has the form of temporaryName (with 8 to 16 hex digits, as every
/// implementation writes them), setting `owner` to the process and host it names.
bool parseTemporaryName(const std::string &name, TemporaryOwner &owner);

/// The random part of a new temporary's name; tests give one of their own.
using RandomSource = std::uint64_t (*)();

/// Creates the temporary of `output` in `folder`, exclusively and not through a link, under a
/// new random name each time one exists already (at most 16 times); the library then opens it
/// by that name. Returns the problem in words, or an empty string.
std::string createTemporary(const std::string &output, const std::string &folder,
                            const TemporaryOwner &owner, RandomSource random,
                            std::string &temporary, HeldFile &out);

/// A temporary of an ended run, and why it could not be removed (an errno value).
struct StaleTemporary {
    std::string path;
    int error = 0;
};

/// Removes from `folder` the temporaries of the processes of `owner`'s host that have ended,
/// never `owner`'s own; returns those it could not remove. `removed` counts those removed.
std::vector<StaleTemporary> removeStaleTemporaries(const std::string &folder,
                                                   const TemporaryOwner &owner,
                                                   std::uint64_t &removed);

} // namespace vcli

#endif
