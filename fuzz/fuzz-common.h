// What every fuzz target shares: running one conversion of a byte buffer entirely in memory,
// and the checks that hold for any input whatsoever.
#ifndef VINTREL_FUZZ_COMMON_H
#define VINTREL_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#endif

#include "converter.h"

namespace vtl::fuzz {

/// A result and the bytes written for it.
struct Conversion {
    int result = -1;
    std::string output;
};

/// Stops the run with a message; the fuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char *what, int result) {
    std::fprintf(stderr, "fuzz check failed: %s (result %d)\n", what, result);
    std::abort();
}

#if defined(_WIN32)

/// A temporary file in binary mode, removed when it is closed: the Windows C library has no
/// memory streams, and binary mode reads and writes every byte as memory streams do. The name
/// holds the process and a count, so that programs running side by side never share one.
inline std::FILE *temporaryStream() {
    static std::atomic<unsigned> count{0};
    const std::string dir = std::filesystem::temp_directory_path().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            dir + "\\vintrel-" + std::to_string(_getpid()) + "-" + std::to_string(++count) + ".tmp";
        const int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                             _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            if (std::FILE *stream = _fdopen(fd, "w+b"))
                return stream;
            _close(fd);
            break;
        }
        if (errno != EEXIST)
            break;
    }
    fail("a temporary file", -1);
}

/// Converts `size` bytes at `data` with a fresh converter through temporary files, with every
/// byte as it is.
inline Conversion convertInMemory(const uint8_t *data, std::size_t size,
                                  TextForm form = TextForm::Bytes) {
    Conversion conversion;
    std::FILE *input = temporaryStream();
    if (size > 0 && std::fwrite(data, 1, size, input) != size)
        fail("writing a temporary file", -1);
    std::rewind(input);
    std::FILE *output = temporaryStream();

    auto converter = std::make_unique<RtfConverter>(form);
    conversion.result = converter->convert(input, output);
    const bool writeFailed = converter->outputWriteFailed();
    converter.reset();
    std::fclose(input);
    std::rewind(output);
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, output)) > 0;)
        conversion.output.append(block, got);
    std::fclose(output);

    if (writeFailed)
        fail("a write to a temporary file failed", conversion.result);
    return conversion;
}

#else

/// Converts `size` bytes at `data` into memory with a fresh converter, as the library does on
/// files. The input stream reads a private copy, so that a stray write cannot go unnoticed.
inline Conversion convertInMemory(const uint8_t *data, std::size_t size,
                                  TextForm form = TextForm::Bytes) {
    Conversion conversion;
    // An empty buffer cannot back a memory stream; one byte that is never exposed can.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size + 1]);
    if (size > 0)
        std::memcpy(copy.get(), data, size);
    std::FILE *input = size > 0 ? fmemopen(copy.get(), size, "rb") : fmemopen(copy.get(), 1, "wb+");
    if (input == nullptr)
        fail("fmemopen", -1);
    char *buffer = nullptr;
    std::size_t length = 0;
    std::FILE *output = open_memstream(&buffer, &length);
    if (output == nullptr)
        fail("open_memstream", -1);

    auto converter = std::make_unique<RtfConverter>(form);
    conversion.result = converter->convert(input, output);
    const bool writeFailed = converter->outputWriteFailed();
    converter.reset();
    std::fclose(input);
    std::fclose(output);
    conversion.output.assign(buffer, length);
    std::free(buffer);

    if (writeFailed)
        fail("a write to a memory stream failed", conversion.result);
    return conversion;
}

#endif

/// Results a conversion of any bytes may give from an open input and output: the file codes
/// cannot arise, and neither can the two that only a broken internal table produces.
inline bool possibleForAnyInput(int result) {
    switch (result) {
    case ResultOk:
    case ResultUnbalancedClose:
    case ResultOutOfMemory:
    case ResultUnclosedGroup:
    case ResultBadHexDigit:
    case ResultEndOfFileInControlWord:
        return true;
    default:
        return false;
    }
}

} // namespace vtl::fuzz

#endif
