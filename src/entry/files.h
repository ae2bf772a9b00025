// Opening the two files of a conversion: the input for reading, the output for writing, without
// ever letting the output destroy the input.
#ifndef VINTREL_ENTRY_FILES_H
#define VINTREL_ENTRY_FILES_H

#include <cstdio>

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

/// Opens `path` for reading in text mode; null when it cannot be opened or is a directory.
std::FILE *openInput(const char *path);

/// Opens `path` for writing in text mode, creating it or emptying it. Null when it cannot be
/// opened or when it is the same file as `input`, which is then left untouched.
std::FILE *openOutput(const char *path, std::FILE *input);

} // namespace vtl

#endif
