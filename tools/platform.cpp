// POSIX first; Windows gets the nearest equivalent of each service.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "threads.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <thread>
#endif

namespace vcli {

namespace {
// Read by every thread and written by the handler: a lock-free atomic is safe for both.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onInterrupt(int signal) { caughtSignal.store(signal); }
} // namespace

std::string errorWords(int error) {
    // strerror may share its buffer between threads; the copy is taken under the lock.
    static Mutex lock;
    Lock guard(lock);
    return std::strerror(error);
}

int makeFolders(const std::string &path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path), error);
    if (!error)
        return 0;
    // create_directories reports an existing non-folder with a generic code; name it.
    if (fileInfo(path).exists() && !fileInfo(path).directory)
        return ENOTDIR;
    return error.category() == std::generic_category() ? error.value() : EIO;
}

int interruptSignal() { return caughtSignal.load(); }

#if defined(_WIN32)

FileInfo fileInfo(const std::string &path) {
    FileInfo info;
    struct _stat64 status;
    if (_stat64(path.c_str(), &status) != 0) {
        info.error = errno != 0 ? errno : ENOENT;
        return info;
    }
    info.directory = (status.st_mode & _S_IFDIR) != 0;
    info.regular = (status.st_mode & _S_IFREG) != 0;
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.modified = static_cast<std::int64_t>(status.st_mtime) * 1000000000;
    // The volume and file index identify a file as a device and inode number do.
    const HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION byHandle;
        if (GetFileInformationByHandle(handle, &byHandle)) {
            info.id.device = byHandle.dwVolumeSerialNumber;
            info.id.inode = (static_cast<std::uint64_t>(byHandle.nFileIndexHigh) << 32) |
                            byHandle.nFileIndexLow;
        }
        CloseHandle(handle);
    }
    return info;
}

int accessError(const std::string &path, bool forWriting) {
    return _access(path.c_str(), forWriting ? 2 : 4) == 0 ? 0 : errno;
}

int replaceFile(const std::string &from, const std::string &to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 0;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

void removeFile(const std::string &path) { _unlink(path.c_str()); }

void setModified(const std::string &path, std::int64_t nanoseconds) {
    struct __utimbuf64 times;
    times.actime = times.modtime = nanoseconds / 1000000000;
    _utime64(path.c_str(), &times);
}

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

unsigned usableCpus() {
    DWORD_PTR process = 0, system = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1)
            ++count;
    return count > 0 ? count : 1;
}

unsigned long processId() { return static_cast<unsigned long>(_getpid()); }

void catchInterrupts() {
    // Ctrl+C and Ctrl+Break arrive as SIGINT; SIGTERM exists for raise() only.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

#else

FileInfo fileInfo(const std::string &path) {
    FileInfo info;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        info.error = errno;
        return info;
    }
    info.directory = S_ISDIR(status.st_mode);
    info.regular = S_ISREG(status.st_mode);
    info.size = static_cast<std::uint64_t>(status.st_size);
#if defined(__APPLE__)
    const struct timespec &modified = status.st_mtimespec;
#else
    const struct timespec &modified = status.st_mtim;
#endif
    info.modified = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
    info.id.device = static_cast<std::uint64_t>(status.st_dev);
    info.id.inode = static_cast<std::uint64_t>(status.st_ino);
    info.identified = true;
    return info;
}

int accessError(const std::string &path, bool forWriting) {
    return ::access(path.c_str(), forWriting ? W_OK : R_OK) == 0 ? 0 : errno;
}

int replaceFile(const std::string &from, const std::string &to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void removeFile(const std::string &path) { ::unlink(path.c_str()); }

void setModified(const std::string &path, std::int64_t nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool isTerminal(std::FILE *stream) { return ::isatty(::fileno(stream)) != 0; }

unsigned usableCpus() {
#if defined(__linux__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

void catchInterrupts() {
    // Without SA_RESTART, a read of the input list waiting on a pipe returns at once.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

#endif

} // namespace vcli
