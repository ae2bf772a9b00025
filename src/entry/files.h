// Opening the two files of a conversion: the input for reading, the output for writing, without
// ever letting the output destroy the input.
#ifndef VINTREL_ENTRY_FILES_H
#define VINTREL_ENTRY_FILES_H

#include <cstdint>
#include <cstdio>
#include <optional>

namespace vtl {

/// Closes the file it holds when it goes out of scope, unless closed before.
class FileHolder {
public:
    FileHolder() = default;
    explicit FileHolder(std::FILE *f) : file(f) {}
    ~FileHolder() { close(); }
    FileHolder(const FileHolder &) = delete;
    FileHolder &operator=(const FileHolder &) = delete;

    std::FILE *get() const { return file; }
    explicit operator bool() const { return file != nullptr; }
    /// Closes the file; returns false if closing reported an error.
    bool close() {
        if (file == nullptr)
            return true;
        std::FILE *closing = file;
        file = nullptr;
        return std::fclose(closing) == 0;
    }

private:
    std::FILE *file = nullptr;
};

/// Where a file lives: its volume and its number on that volume. Two open files are the same
/// file exactly when these are equal, whatever names they were opened by.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
};

/// What the system tells of one open file before the output is emptied.
struct OpenFileFacts {
    bool known = false;                   ///< false when the system could not say what it is
    bool regular = false;                 ///< a file on a disk, which is emptied before writing
    std::optional<FileIdentity> identity; ///< absent for devices that have none, such as NUL
};

/// How the output is used once open.
enum class OutputUse {
    Refuse,        ///< closed untouched: it may be the input, or nothing is known of it
    Write,         ///< written as it is, as devices and pipes are
    EmptyAndWrite, ///< emptied, then written
};

/// Decides how to use the output from what is known of it and of the input. A file of which
/// nothing is known might be the input, so it is refused rather than emptied.
OutputUse outputUse(const OpenFileFacts &output, const OpenFileFacts &input);

/// Opens `path` for reading in text mode; null when it cannot be opened or is a directory.
std::FILE *openInput(const char *path);

/// Opens `path` for writing in text mode, creating it or emptying it if it is a regular file.
/// Null, with the file left untouched, when it cannot be opened, when it is the same file as
/// `input` or when either file cannot be told apart from the other.
std::FILE *openOutput(const char *path, std::FILE *input);

} // namespace vtl

#endif
