// Fuzz target: the converter itself, from a memory stream into a memory stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz-common.h"

namespace {

// Bytes without a brace or a backslash are all characters outside every group: they get no
// tags, line ends and zero bytes vanish, and a second consecutive space is "&nbsp;".
bool plainText(const uint8_t *data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '{' || data[i] == '}' || data[i] == '\\')
            return false;
    }
    return true;
}

std::string plainTextOutput(const uint8_t *data, std::size_t size) {
    std::string expected;
    int previous = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (c == '\n' || c == '\r')
            continue;
        if (c == ' ' && previous == ' ')
            expected += "&nbsp;";
        else if (c != 0)
            expected += static_cast<char>(c);
        previous = c;
    }
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace vtl::fuzz;
    const Conversion conversion = convertInMemory(data, size);
    if (!possibleForAnyInput(conversion.result))
        fail("unexpected result code", conversion.result);
    if (plainText(data, size)) {
        if (conversion.result != ResultOk)
            fail("plain text did not convert", conversion.result);
        if (conversion.output != plainTextOutput(data, size))
            fail("plain text converted to something else", conversion.result);
    }
    return 0;
}
