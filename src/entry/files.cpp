// Opening the input and the output. The output is opened without truncation first, so that it
// can be compared with the input before anything is emptied.
#include "entry/files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vtl {

OutputUse outputUse(const OpenFileFacts &output, const OpenFileFacts &input) {
    if (!output.known || !input.known)
        return OutputUse::Refuse;
    // Emptying the input would lose it before a byte of it was read.
    if (output.identity && input.identity && output.identity->volume == input.identity->volume &&
        output.identity->number == input.identity->number)
        return OutputUse::Refuse;
    // Only regular files are emptied; devices and pipes, such as /dev/stdout or NUL, are written
    // as they are.
    return output.regular ? OutputUse::EmptyAndWrite : OutputUse::Write;
}

#if defined(_WIN32)

namespace {
OpenFileFacts factsOf(int fd) {
    OpenFileFacts facts;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return facts;
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle, &info))
            return facts;
        facts.known = true;
        facts.regular = true;
        facts.identity =
            FileIdentity{info.dwVolumeSerialNumber,
                         (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
        return facts;
    }
    // Devices such as NUL and CON, and pipes, have no file index and are never emptied.
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
        facts.known = true;
        return facts;
    default:
        return facts;
    }
}
} // namespace

std::FILE *openInput(const char *path) {
    if (path == nullptr)
        return nullptr;
    const int fd = _open(path, _O_RDONLY | _O_TEXT | _O_NOINHERIT);
    if (fd < 0)
        return nullptr;
    struct _stat64 info;
    if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFDIR) != 0) {
        _close(fd);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "r");
    if (file == nullptr)
        _close(fd);
    return file;
}

std::FILE *openOutput(const char *path, std::FILE *input) {
    if (path == nullptr)
        return nullptr;
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_TEXT | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    const OutputUse use = outputUse(factsOf(fd), factsOf(_fileno(input)));
    if (use == OutputUse::Refuse || (use == OutputUse::EmptyAndWrite && _chsize_s(fd, 0) != 0)) {
        _close(fd);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "w");
    if (file == nullptr)
        _close(fd);
    return file;
}

#else

namespace {
OpenFileFacts factsOf(int fd) {
    OpenFileFacts facts;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return facts;
    facts.known = true;
    facts.regular = S_ISREG(info.st_mode);
    facts.identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                  static_cast<std::uint64_t>(info.st_ino)};
    return facts;
}
} // namespace

std::FILE *openInput(const char *path) {
    if (path == nullptr)
        return nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A directory opens for reading on some systems but has no bytes to give.
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, "r");
    if (file == nullptr)
        ::close(fd);
    return file;
}

std::FILE *openOutput(const char *path, std::FILE *input) {
    if (path == nullptr)
        return nullptr;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    const OutputUse use = outputUse(factsOf(fd), factsOf(::fileno(input)));
    if (use == OutputUse::Refuse || (use == OutputUse::EmptyAndWrite && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, "w");
    if (file == nullptr)
        ::close(fd);
    return file;
}

#endif

} // namespace vtl
