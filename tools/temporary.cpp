/*
 * Builds and reads the names of temporary files, creates them, and clears out those whose process
 * has ended. The name is the only record of the owner: temporaryName writes the process id and
 * host into it, and parseTemporaryName recovers them when removeStaleTemporaries walks a folder.
 * Writer and parser must therefore change together, or leftovers are no longer recognised. Hosts
 * are compared in the form hostInNames gives them, so an owner should come from thisProcess or be
 * cleaned the same way.
 */
#include "temporary.h"

#include <cerrno>
#include <cstdio>

#include "messages.h"
#include "paths.h"

namespace vcli {

namespace {

constexpr std::size_t nameKept = 160;
constexpr const char *marker = ".vintrel-tmp.";
// Must equal the length of `marker`, since parsing skips this many bytes to reach the process id.
constexpr std::size_t markerLength = 13;

bool isHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

} // namespace

std::string hostInNames(const std::string &host) {
    std::string kept = host;
    for (char &c : kept)
        if (!isHostByte(c))
            c = '_';
    return kept;
}

TemporaryOwner thisProcess() { return {processId(), hostInNames(hostName())}; }

std::string temporaryName(const std::string &outputName, const TemporaryOwner &owner,
                          std::uint64_t random) {
    // Sixteen digits and the terminating null.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    return "." + outputName.substr(0, nameKept) + marker + std::to_string(owner.pid) + "@" +
           owner.host + "." + digits;
}

bool parseTemporaryName(const std::string &name, TemporaryOwner &owner) {
    // The last marker counts, because the output's own name may contain one too.
    const std::string::size_type at = name.rfind(marker);
    if (name.empty() || name[0] != '.' || at == std::string::npos || at == 0)
        return false;
    const std::string rest = name.substr(at + markerLength);
    const std::string::size_type sign = rest.find('@');
    const std::string::size_type dot = rest.rfind('.');
    if (sign == std::string::npos || sign == 0 || sign > 19 || dot == std::string::npos ||
        dot <= sign + 1)
        return false;
    unsigned long pid = 0;
    for (std::string::size_type i = 0; i < sign; ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            return false;
        pid = pid * 10 + static_cast<unsigned long>(rest[i] - '0');
    }
    const std::string host = rest.substr(sign + 1, dot - sign - 1);
    const std::string random = rest.substr(dot + 1);
    if (random.size() < 8 || random.size() > 16)
        return false;
    for (const char c : host)
        if (!isHostByte(c))
            return false;
    for (const char c : random)
        if (!isHexDigit(c))
            return false;
    // Set only after every check, so a refused name leaves `owner` as it was.
    owner = {pid, host};
    return true;
}

std::string createTemporary(const std::string &output, const std::string &folder,
                            const TemporaryOwner &owner, RandomSource random,
                            std::string &temporary, HeldFile &out) {
    const std::string name = baseName(output);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = joinPath(folder, temporaryName(name, owner, random()));
        out = createExclusive(temporary);
        // Only a name already taken is worth another try; after the sixteenth, EEXIST itself is
        // reported.
        if (out.error != EEXIST)
            break;
    }
    if (out.error == 0)
        return {};
    return "cannot create a temporary file in " + quote(folder) + ": " + errorWords(out.error);
}

std::vector<StaleTemporary> removeStaleTemporaries(const std::string &folder,
                                                   const TemporaryOwner &owner,
                                                   std::uint64_t &removed) {
    std::vector<StaleTemporary> left;
    std::vector<std::string> names;
    if (folderEntries(folder, names) != 0)
        return left; // a folder that cannot be listed holds nothing this run could remove
    for (const std::string &name : names) {
        TemporaryOwner maker;
        // The host is compared before processEnded, which can only judge process ids of this
        // machine.
        if (!parseTemporaryName(name, maker) || maker.host != owner.host ||
            maker.pid == owner.pid || !processEnded(maker.pid))
            continue;
        const std::string path = joinPath(folder, name);
        if (const int error = removeFile(path); error == 0)
            ++removed;
        else if (error != ENOENT) // removed meanwhile by another run
            left.push_back({path, error});
    }
    return left;
}

} // namespace vcli
