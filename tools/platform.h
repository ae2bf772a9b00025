// The few operating-system services the tool needs beyond standard C++: file identity and
// times, access checks, replacing a file by renaming, terminals, CPUs and interruption.
#ifndef VINTREL_TOOLS_PLATFORM_H
#define VINTREL_TOOLS_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

/// Removes a file; returns 0 or an errno value.
int removeFile(const std::string &path);

/// The names of the entries of a folder (not "." and ".."); returns 0 or an errno value.
int folderEntries(const std::string &folder, std::vector<std::string> &names);

bool isTerminal(std::FILE *stream);

/// The number of CPUs this process may run on, at least 1.
unsigned usableCpus();

unsigned long processId();

/// This machine's name as the system gives it (gethostname), or "localhost" when it has none.
std::string hostName();

/// True when no process of this host has the id `pid` any more; false while one runs, or
/// when the system cannot tell.
bool processEnded(unsigned long pid);

/// Opens the null device on each of the descriptors 0, 1 and 2 that is closed, so that no file
/// the tool opens later takes the place of a standard stream; returns a mask of the streams
/// that were closed (1 standard input, 2 standard output, 4 standard error).
unsigned reopenClosedStandardStreams();

/// Makes a write to a pipe without a reader fail with EPIPE instead of ending the process.
void ignoreBrokenPipes();

/// A file held open for one conversion, and the path to give the library: for an input, on
/// Linux, the open descriptor's own name, which reaches that very file whatever is renamed or
/// planted at its name meanwhile; elsewhere, and for a created file, its name.
struct HeldFile {
    int error = 0;        ///< errno of the failed open, 0 when open
    bool regular = false; ///< an input: a regular file, the only kind converted
    std::uint64_t size = 0;
    std::int64_t modified = 0; ///< nanoseconds since the epoch
    FileId id;                 ///< an input's identity, when `identified`
    bool identified = false;
    std::string path; ///< the path to give the library
    int fd = -1;      ///< -1 where the system reaches the file by its name only
};

/// Opens an input without waiting (a FIFO or a device opens at once and is refused), and
/// reports whether it is a regular file.
HeldFile openInput(const std::string &path);

/// Creates a new file exclusively, failing on any existing file or link at its name: in a
/// folder shared with others (with the sticky bit), no one else can then replace it.
HeldFile createExclusive(const std::string &path);

/// Sets the modification time of the open file (or of its path); failures are ignored.
void setModified(const HeldFile &file, std::int64_t nanoseconds);

/// True while `path` still names the very input held open as `file`, unchanged since it was
/// opened: the same file (not one moved over it), with the size and modification time it had.
/// When it is not, `now` tells what the path names now.
bool unchangedSinceOpened(const HeldFile &file, const std::string &path, FileInfo &now);

void closeFile(HeldFile &file);

/// Random bits for names no one else can guess.
std::uint64_t randomBits();

/// Room for the temporary file of each of `count` workers, which a second interrupt removes
/// before it ends the process.
void prepareTemporaries(unsigned count);
void holdTemporary(unsigned slot, const std::string &path);
void releaseTemporary(unsigned slot);

/// Catches SIGINT and SIGTERM from now on: the first only sets the flag read by
/// interruptSignal(); a second removes the held temporary files and ends the process at once
/// with 128 plus the signal's number.
void catchInterrupts();

/// The signal that interrupted the run, or 0.
int interruptSignal();

} // namespace vcli

#endif
