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

/// Converts `size` bytes at `data` into memory with a fresh converter, as the library does on
/// files. The input stream reads a private copy, so that a stray write cannot go unnoticed.
inline Conversion convertInMemory(const uint8_t *data, std::size_t size) {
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

    auto converter = std::make_unique<RtfConverter>();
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
