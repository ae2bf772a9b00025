// Fuzz target: the converter against the reference built from the same sources with every
// fast path off; both must give the same result and the same bytes. Now and then the document
// goes to the converter behind a skipped group, which changes nothing, so that the boundary
// between two of the reader's input blocks falls at a point the input chooses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz-common.h"
#include "reference-conversion.h"

namespace {

// The size of the block the reader takes from its input at a time.
constexpr std::size_t readerBlock = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace vtl::fuzz;
    std::string expected;
    const int expectedResult = convertWithoutFastPaths(data, size, expected);

    Conversion conversion;
    if (size > 0 && (data[0] & 3) == 3) {
        // A group skipped as an unknown optional destination, at the top level, leaves every
        // part of the reader's state as it found it.
        const std::size_t cut = (static_cast<std::size_t>(data[size - 1]) * 257u) % (size + 1);
        std::size_t padding = readerBlock - cut % readerBlock;
        if (padding < 12)
            padding += readerBlock;
        std::string document = "{\\*\\skipped" + std::string(padding - 12, ' ') + "}";
        document.append(reinterpret_cast<const char *>(data), size);
        conversion =
            convertInMemory(reinterpret_cast<const uint8_t *>(document.data()), document.size());
    } else {
        conversion = convertInMemory(data, size);
    }
    if (conversion.result != expectedResult)
        fail("the converter and the reference disagree on the result", conversion.result);
    if (conversion.output != expected)
        fail("the converter and the reference wrote different bytes", conversion.result);
    return 0;
}
