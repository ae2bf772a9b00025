// Files for tests: a temporary directory of their own, whole-file reads and writes as the
// library sees them, and the count of files a process holds open. Paths are narrow strings, as
// the exported function takes them, on every system.
#ifndef VINTREL_TESTS_SUPPORT_FILES_H
#define VINTREL_TESTS_SUPPORT_FILES_H

#include <optional>
#include <string>
#include <string_view>

namespace vtltest {

/// A fresh directory under the system's temporary directory, removed with everything in it,
/// read-only files included.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return dir; }
    /// The path of `name` inside the directory, joined with the system's separator.
    std::string file(std::string_view name) const;

private:
    std::string dir;
};

// The library reads and writes its files in the C library's text mode. So that one table of
// bytes holds on every system, these two go through the same mode: `writeFile` writes a file
// that reads back as `bytes` in text mode, and `readFile` reads what was written in text mode
// as the bytes written. On POSIX that is every byte as it is; on Windows a line end is CR LF on
// disk, and byte 0x1A ends what text mode reads.

/// Writes `bytes` to `path`, creating or emptying the file; throws when it cannot.
void writeFile(const std::string &path, std::string_view bytes);
/// The whole content of `path`, or nothing when it cannot be opened.
std::optional<std::string> readFile(const std::string &path);
/// Whether anything is at `path`, a link that leads nowhere included.
bool exists(const std::string &path);

/// The number of files this process holds open, or -1 when it cannot be counted.
int openDescriptorCount();

} // namespace vtltest

#endif
