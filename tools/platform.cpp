// POSIX first; Windows gets the nearest equivalent of each service.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "threads.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>
#else
#include <csignal>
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

// The temporary file of each worker, for the handler of a second interrupt: a flag and a
// fixed room for the path per worker, set up before the workers start and never freed, so
// that the handler reads only memory that stays valid.
constexpr std::size_t temporaryRoom = 4096;
std::atomic<bool> *temporaryHeld = nullptr;
char *temporaryPaths = nullptr;
std::atomic<unsigned> temporaryCount{0};
static_assert(std::atomic<bool>::is_always_lock_free);

void removeHeldTemporaries();

extern "C" void onInterrupt(int signal) {
#if defined(_WIN32)
    std::signal(signal, onInterrupt); // the system resets the handler on each signal
#endif
    if (caughtSignal.exchange(signal) == 0)
        return;
    // Asked twice: the running conversions are not waited for.
    removeHeldTemporaries();
#if defined(_WIN32)
    _exit(128 + signal);
#else
    ::_exit(128 + signal);
#endif
}
} // namespace

void prepareTemporaries(unsigned count) {
    temporaryHeld = new std::atomic<bool>[count] {};
    temporaryPaths = new char[std::size_t{count} * temporaryRoom];
    temporaryCount.store(count);
}

void holdTemporary(unsigned slot, const std::string &path) {
    if (slot >= temporaryCount.load() || path.size() >= temporaryRoom)
        return;
    std::memcpy(temporaryPaths + slot * temporaryRoom, path.c_str(), path.size() + 1);
    temporaryHeld[slot].store(true);
}

void releaseTemporary(unsigned slot) {
    if (slot < temporaryCount.load())
        temporaryHeld[slot].store(false);
}

std::uint64_t randomBits() {
    // Seeded once from the system's source; each call then steps a counter through a mixing
    // function (splitmix64), which is enough to make names unguessable from outside.
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device() ^
               static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t z = seed + 0x9e3779b97f4a7c15ull * ++counter;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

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

int folderEntries(const std::string &folder, std::vector<std::string> &names) {
    std::error_code error;
    std::filesystem::directory_iterator entry(std::filesystem::path(folder), error), end;
    for (; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    if (!error)
        return 0;
    return error.category() == std::generic_category() ? error.value() : EIO;
}

#if defined(_WIN32)

namespace {
/// A file time (100 ns units since 1601) as nanoseconds since 1970.
std::int64_t unixNanoseconds(const FILETIME &time) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
    return (ticks - 116444736000000000) * 100;
}

FILETIME fileTimeOf(std::int64_t nanoseconds) {
    const auto ticks = static_cast<std::uint64_t>(nanoseconds / 100 + 116444736000000000);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

void removeHeldTemporaries() {
    const unsigned count = temporaryCount.load();
    for (unsigned slot = 0; slot < count; ++slot)
        if (temporaryHeld[slot].load())
            _unlink(temporaryPaths + slot * temporaryRoom);
}
} // namespace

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
    // The volume and file index identify a file as a device and inode number do; the handle
    // also gives the modification time to 100 ns.
    const HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION byHandle;
        if (GetFileInformationByHandle(handle, &byHandle)) {
            info.id.device = byHandle.dwVolumeSerialNumber;
            info.id.inode = (static_cast<std::uint64_t>(byHandle.nFileIndexHigh) << 32) |
                            byHandle.nFileIndexLow;
            info.identified = true;
            info.modified = unixNanoseconds(byHandle.ftLastWriteTime);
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

int removeFile(const std::string &path) { return _unlink(path.c_str()) == 0 ? 0 : errno; }

HeldFile openInput(const std::string &path) {
    HeldFile file;
    const FileInfo info = fileInfo(path);
    file.error = info.error;
    file.regular = info.regular;
    file.size = info.size;
    file.modified = info.modified;
    file.id = info.id;
    file.identified = info.identified;
    file.path = path;
    return file;
}

HeldFile createExclusive(const std::string &path) {
    HeldFile file;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        file.error = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return file;
    }
    CloseHandle(handle);
    file.regular = true;
    file.path = path;
    return file;
}

void setModified(const HeldFile &file, std::int64_t nanoseconds) {
    const HANDLE handle = CreateFileA(file.path.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    const FILETIME time = fileTimeOf(nanoseconds);
    SetFileTime(handle, nullptr, nullptr, &time);
    CloseHandle(handle);
}

void closeFile(HeldFile &file) { file.fd = -1; }

unsigned reopenClosedStandardStreams() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1)
            continue;
        const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
        closed |= 1u << fd;
    }
    return closed;
}

void ignoreBrokenPipes() {}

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

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size) || size == 0)
        return "localhost";
    return std::string(name, size);
}

bool processEnded(unsigned long pid) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no such process
    DWORD status = 0;
    const bool ended = GetExitCodeProcess(process, &status) && status != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

bool unchangedSinceOpened(const HeldFile &file, const std::string &path, FileInfo &now) {
    // The library opened the input by its name: what the name gives now is compared with
    // what it gave when it was opened.
    now = fileInfo(path);
    return now.exists() && now.regular && now.size == file.size && now.modified == file.modified &&
           (!file.identified || (now.identified && now.id == file.id));
}

void catchInterrupts() {
    // Ctrl+C and Ctrl+Break arrive as SIGINT; SIGTERM exists for raise() only.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

#else

namespace {
void removeHeldTemporaries() {
    const unsigned count = temporaryCount.load();
    for (unsigned slot = 0; slot < count; ++slot)
        if (temporaryHeld[slot].load())
            ::unlink(temporaryPaths + slot * temporaryRoom);
}

std::int64_t nanosecondsOf(const struct stat &status) {
#if defined(__APPLE__)
    const struct timespec &modified = status.st_mtimespec;
#else
    const struct timespec &modified = status.st_mtim;
#endif
    return static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
}

/// The name of an open descriptor that opens the very same file, where the system has one.
std::string descriptorPath(int fd, const std::string &path) {
#if defined(__linux__)
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    if (available)
        return "/proc/self/fd/" + std::to_string(fd);
#else
    (void)fd;
#endif
    return path;
}
} // namespace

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
    info.modified = nanosecondsOf(status);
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

int removeFile(const std::string &path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

HeldFile openInput(const std::string &path) {
    HeldFile file;
    // Opened without waiting: a FIFO opens at once instead of waiting for a writer, and the
    // look-up of the open descriptor, not of the name, decides, so that nothing swapped in
    // between counts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status;
    if (fd < 0) {
        // A socket does not open at all: what it is matters more than the errno.
        file.error = errno;
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            file.error = 0;
        return file;
    }
    if (::fstat(fd, &status) != 0) {
        file.error = errno;
        ::close(fd);
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return file;
    }
    file.regular = true;
    file.size = static_cast<std::uint64_t>(status.st_size);
    file.modified = nanosecondsOf(status);
    file.id = {static_cast<std::uint64_t>(status.st_dev),
               static_cast<std::uint64_t>(status.st_ino)};
    file.identified = true;
    file.fd = fd;
    file.path = descriptorPath(fd, path);
    return file;
}

HeldFile createExclusive(const std::string &path) {
    HeldFile file;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    file.regular = true;
    file.fd = fd;
    file.path = path;
    return file;
}

void setModified(const HeldFile &file, std::int64_t nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    if (file.fd >= 0)
        ::futimens(file.fd, times);
    else
        ::utimensat(AT_FDCWD, file.path.c_str(), times, 0);
}

void closeFile(HeldFile &file) {
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
}

unsigned reopenClosedStandardStreams() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        closed |= 1u << fd;
    }
    return closed;
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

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

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

bool processEnded(unsigned long pid) {
    const auto id = static_cast<pid_t>(pid);
    if (id <= 0 || static_cast<unsigned long>(id) != pid)
        return false;
    return ::kill(id, 0) != 0 && errno == ESRCH;
}

bool unchangedSinceOpened(const HeldFile &file, const std::string &path, FileInfo &now) {
    // The descriptor tells whether the file read was written to meanwhile; the name, whether
    // another file was moved over it.
    struct stat held;
    now = fileInfo(path);
    if (file.fd < 0 || ::fstat(file.fd, &held) != 0)
        return false;
    return now.exists() && static_cast<std::uint64_t>(held.st_size) == file.size &&
           nanosecondsOf(held) == file.modified &&
           now.id.device == static_cast<std::uint64_t>(held.st_dev) &&
           now.id.inode == static_cast<std::uint64_t>(held.st_ino);
}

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
