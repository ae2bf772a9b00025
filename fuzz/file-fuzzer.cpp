// Fuzz target: the exported function on real files, checked against the same conversion done in
// memory. The file version may be preceded by a skipped group, which changes nothing, so that
// the document straddles the boundary between two of the reader's input blocks at a point the
// input chooses; the result and every output byte must still be the same.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz-common.h"
#include "vintrel.h"

namespace {

// The size of the block the reader takes from its input at a time.
constexpr std::size_t readerBlock = 64 * 1024;

struct Paths {
    std::string dir;
    std::string input;
    std::string output;
};

const Paths &paths() {
    static const Paths p = [] {
        const char *base = std::getenv("TMPDIR");
        std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/vintrel-file-fuzzer-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr)
            vtl::fuzz::fail("mkdtemp", -1);
        return Paths{dir, dir + "/in.rtf", dir + "/out.txt"};
    }();
    // Registered after `p` is complete, so that it runs before `p` is destroyed.
    static const bool removedAtExit = std::atexit([] {
                                          std::remove(paths().input.c_str());
                                          std::remove(paths().output.c_str());
                                          ::rmdir(paths().dir.c_str());
                                      }) == 0;
    (void)removedAtExit;
    return p;
}

std::string readFile(const std::string &path) {
    std::string text;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        vtl::fuzz::fail("output file missing", -1);
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0)
        text.append(block, got);
    std::fclose(f);
    return text;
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
    std::FILE *f = std::fopen(p.input.c_str(), "wb");
    if (f == nullptr)
        fail("cannot write the input file", -1);
    if (std::fwrite(skipped.data(), 1, skipped.size(), f) != skipped.size() ||
        (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        fail("cannot write the input file", -1);

    const int result = vintrel(p.input.c_str(), p.output.c_str());
    if (!possibleForAnyInput(result))
        fail("unexpected result code", result);
    const Conversion inMemory = convertInMemory(data, size);
    if (inMemory.result != result)
        fail("file and memory conversions disagree on the result", result);
    if (readFile(p.output) != inMemory.output)
        fail("file and memory conversions wrote different bytes", result);
    return 0;
}
