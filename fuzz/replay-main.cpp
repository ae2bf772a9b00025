// A main for builds without libFuzzer: runs the fuzz target once on every file named on the
// command line, or found (sorted, recursively) in a directory named there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Collects the whole list of paths before replaying any of them, so a bad argument ends the run
// before the target sees a single input. Each file is then read into memory and passed to the
// target, where a failed check aborts the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path path(argv[i]);
        std::error_code error;
        // The overload taking an error code returns false for a missing path instead of throwing,
        // so such a path reaches the message below.
        if (fs::is_directory(path, error)) {
            std::vector<fs::path> found;
            for (const auto &entry : fs::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    found.push_back(entry.path());
            // Directory iteration has no specified order, so sorting makes the replay repeatable;
            // the arguments themselves keep their command-line order.
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(path, error)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    for (const fs::path &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // A failed open sets the fail bit without the end-of-file bit and is caught here, while an
        // empty file passes and reaches the target with size 0.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
