// Fuzz target: the exported function on real files, checked against the same conversion done in
// memory. The file version may be preceded by a skipped group, which changes nothing, so that
// the document straddles the boundary between two of the reader's input blocks at a point the
// input chooses; the result and every output byte must still be the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz-common.h"
#include "support/files.h"
#include "vintrel.h"

namespace {

// The size of the block the reader takes from its input at a time.
constexpr std::size_t readerBlock = 64 * 1024;

struct Paths {
    vtltest::TempDir dir;
    std::string input = dir.file("in.rtf");
    std::string output = dir.file("out.txt");
};

// One directory for the whole run, removed when the program ends.
const Paths &paths() {
    static const Paths p;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace vtl::fuzz;
    const Paths &p = paths();

    // Where the block boundary falls: anywhere in the document, or nowhere.
    // A group skipped as an unknown optional destination, at the top level, leaves every part
    // of the reader's state as it found it.
    std::string skipped;
    if (size > 0 && (data[0] & 3) == 3) {
        const std::size_t cut = (static_cast<std::size_t>(data[size - 1]) * 257u) % (size + 1);
        std::size_t padding = readerBlock - cut % readerBlock;
        if (padding < 12)
            padding += readerBlock;
        skipped = "{\\*\\skipped" + std::string(padding - 12, ' ') + "}";
    }
    vtltest::writeFile(p.input,
                       size > 0 ? skipped + std::string(reinterpret_cast<const char *>(data), size)
                                : skipped);

    const int result = vintrel(p.input.c_str(), p.output.c_str());
    if (!possibleForAnyInput(result))
        fail("unexpected result code", result);
    const Conversion inMemory = convertInMemory(data, size);
    if (inMemory.result != result)
        fail("file and memory conversions disagree on the result", result);
    const std::optional<std::string> written = vtltest::readFile(p.output);
    if (!written)
        fail("output file missing", result);
    if (*written != inMemory.output)
        fail("file and memory conversions wrote different bytes", result);
    return 0;
}
