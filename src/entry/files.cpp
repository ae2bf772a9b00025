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

#if defined(_WIN32)

namespace {
bool sameFile(int a, int b) {
    BY_HANDLE_FILE_INFORMATION infoA, infoB;
    const HANDLE handleA = reinterpret_cast<HANDLE>(_get_osfhandle(a));
    const HANDLE handleB = reinterpret_cast<HANDLE>(_get_osfhandle(b));
    if (!GetFileInformationByHandle(handleA, &infoA) ||
        !GetFileInformationByHandle(handleB, &infoB))
        return false;
    return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
           infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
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
    if (sameFile(fd, _fileno(input)) || _chsize_s(fd, 0) != 0) {
        _close(fd);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "w");
    if (file == nullptr)
        _close(fd);
    return file;
}

#else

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
    struct stat outputInfo;
    struct stat inputInfo;
    if (::fstat(fd, &outputInfo) != 0 || ::fstat(::fileno(input), &inputInfo) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Writing to the input would empty it before a byte of it was read.
    if (outputInfo.st_dev == inputInfo.st_dev && outputInfo.st_ino == inputInfo.st_ino) {
        ::close(fd);
        return nullptr;
    }
    // Only regular files are emptied; devices and pipes, such as /dev/stdout, are written as
    // they are.
    if (S_ISREG(outputInfo.st_mode) && ::ftruncate(fd, 0) != 0) {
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
