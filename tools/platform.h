// The few operating-system services the tool needs beyond standard C++: file identity and
// times, access checks, replacing a file by renaming, terminals, CPUs and interruption.
#ifndef VINTREL_TOOLS_PLATFORM_H
#define VINTREL_TOOLS_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace vcli {

/// Identifies a file independently of the path used to reach it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId &other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator<(const FileId &other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

/// What a path names, following symbolic links.
struct FileInfo {
    int error = 0; ///< errno of the failed look-up, 0 when the path exists
    bool directory = false;
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0; ///< modification time, nanoseconds since the epoch
    FileId id;
    bool identified = false; ///< `id` could be read (on Windows, opening the file may fail)
    bool exists() const { return error == 0; }
};

FileInfo fileInfo(const std::string &path);

/// Returns 0 when the path may be read (or written), else the errno saying why not.
int accessError(const std::string &path, bool forWriting);

/// The system's words for an errno value, as strerror gives them.
std::string errorWords(int error);

/// Creates a folder and its missing parents; returns 0 or an errno value.
int makeFolders(const std::string &path);

/// Renames `from` to `to`, replacing `to` in one step; returns 0 or an errno value.
int replaceFile(const std::string &from, const std::string &to);

void removeFile(const std::string &path);

/// Sets a file's modification time; failures are ignored.
void setModified(const std::string &path, std::int64_t nanoseconds);

bool isTerminal(std::FILE *stream);

/// The number of CPUs this process may run on, at least 1.
unsigned usableCpus();

unsigned long processId();

/// Catches SIGINT and SIGTERM from now on: they only set the flag read by interruptSignal().
void catchInterrupts();

/// The signal that interrupted the run, or 0.
int interruptSignal();

} // namespace vcli

#endif
