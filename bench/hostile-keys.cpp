// The hostile-keys section of the benchmark: for each structure keyed by numbers a document
// chooses, a document whose numbers are chosen to collide (multiples of one prime, which an
// unmixed hash puts into one bucket) beside one of random numbers of the same size, and the
// ratio of their conversion times.
#include "hostile-keys.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vintrel.h"

namespace vtlbench {

namespace {

/// A prime among the bucket counts of common hash tables: its multiples share one bucket of a
/// table of that many buckets when the hash is the value itself.
constexpr uint32_t collidingStep = 42043;
/// Distinct keys in each document: the colliding values stay below 2^31.
constexpr uint32_t keyCount = 42000;

/// A small deterministic generator, so that a size always gives the same documents.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed) {}
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    }

private:
    uint64_t state;
};

/// The keys of one document: `keyCount` distinct values, multiples of the prime or random ones
/// of the same range, so that both documents have about the same length.
std::vector<int32_t> keysOf(bool colliding, uint64_t seed) {
    std::vector<int32_t> keys;
    keys.reserve(keyCount);
    if (colliding) {
        for (uint32_t k = 1; k <= keyCount; ++k)
            keys.push_back(static_cast<int32_t>(k * collidingStep));
        return keys;
    }
    Random random(seed);
    std::vector<uint32_t> drawn;
    while (drawn.size() < keyCount) {
        drawn.push_back(random.next() % (keyCount * collidingStep) + 1);
        if (drawn.size() == keyCount) {
            std::sort(drawn.begin(), drawn.end());
            drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
        }
    }
    // In rising order, as the colliding ones: the two documents differ in the buckets their
    // values fall into, not in how the values follow one another.
    for (const uint32_t value : drawn)
        keys.push_back(static_cast<int32_t>(value));
    return keys;
}

enum Structure {
    CellBoundaries, ///< the distinct \cellx values of a table
    FontNumbers,    ///< the font table, looked up by \f
    ColorIndices,   ///< the color table, looked up by \cf
};

const char *structureName(Structure structure) {
    switch (structure) {
    case CellBoundaries:
        return "cellx";
    case FontNumbers:
        return "fonts";
    case ColorIndices:
        return "colors";
    }
    return "";
}

/// One round of `structure` over `keys`: a table row of a cell at each boundary; a font table
/// of a font at each number, then text in each font; or a color table, then text in the color of
/// each key taken as an index.
void appendRound(Structure structure, const std::vector<int32_t> &keys, std::string &out) {
    switch (structure) {
    case CellBoundaries:
        out += "\\trowd";
        for (const int32_t key : keys)
            out += "\\cellx" + std::to_string(key);
        out += "\\intbl x\\cell\\row\\pard\n";
        break;
    case FontNumbers:
        out += "{\\fonttbl";
        for (const int32_t key : keys)
            out += "{\\f" + std::to_string(key) + " F;}";
        out += "}\n";
        for (const int32_t key : keys)
            out += "\\f" + std::to_string(key) + " x";
        out += "\\par\n";
        break;
    case ColorIndices:
        out += "{\\colortbl";
        for (std::size_t i = 0; i < keys.size(); ++i)
            out += "\\red" + std::to_string(i % 256) + ";";
        out += "}\n";
        for (const int32_t key : keys)
            out += "\\cf" + std::to_string(key % static_cast<int32_t>(keys.size() * 2)) + " x";
        out += "\\par\n";
        break;
    }
}

/// Writes a document of at least `bytes` bytes of rounds of `structure` to `path`; its size, 0
/// when it cannot be written.
uint64_t writeKeyDocument(Structure structure, bool colliding, uint64_t bytes,
                          const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::string text = "{\\rtf1\n";
    uint64_t written = 0;
    bool ok = true;
    // The same keys in every round, so that both documents hold as many distinct ones; each
    // round starts one key further on, so that no key stands where it stood the round before.
    std::vector<int32_t> keys = keysOf(colliding, 1);
    do {
        appendRound(structure, keys, text);
        std::rotate(keys.begin(), keys.begin() + 1, keys.end());
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && ok;
        written += text.size();
        text.clear();
    } while (written < bytes);
    ok = std::fputs("}", file) >= 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok ? written + 1 : 0;
}

/// The fastest of `runs` conversions of `in`, in seconds; negative when one fails.
double fastestConversion(const std::string &in, const std::string &out, int runs) {
    double fastest = -1;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const int result = vintrel(in.c_str(), out.c_str());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (result != ResultOk) {
            std::fprintf(stderr, "vintrel-bench: converting %s returned %d\n", in.c_str(), result);
            return -1;
        }
        if (fastest < 0 || took.count() < fastest)
            fastest = took.count();
    }
    return fastest;
}

} // namespace

bool benchHostileKeys(double sizeMb, int runs, const std::string &dir) {
    std::printf("\nhostile keys: colliding numbers beside random ones, %g MB documents, fastest "
                "of %d runs\n",
                sizeMb, runs);
    std::printf("%-7s %9s %12s %12s %7s\n", "keys", "size MB", "random s", "colliding s", "ratio");
    bool ok = true;
    for (const Structure structure : {CellBoundaries, FontNumbers, ColorIndices}) {
        const std::string name = structureName(structure);
        const std::string out = dir + "/hostile-" + name + ".out";
        double times[2] = {0, 0};
        uint64_t size = 0;
        for (const bool colliding : {false, true}) {
            const std::string in =
                dir + "/hostile-" + name + (colliding ? "-colliding" : "-random") + ".rtf";
            size = writeKeyDocument(structure, colliding, static_cast<uint64_t>(sizeMb * 1e6), in);
            times[colliding ? 1 : 0] = size > 0 ? fastestConversion(in, out, runs) : -1;
            std::remove(in.c_str());
        }
        std::remove(out.c_str());
        if (times[0] <= 0 || times[1] < 0) {
            ok = false;
            continue;
        }
        const double ratio = times[1] / times[0];
        std::printf("%-7s %9.1f %12.3f %12.3f %6.2fx%s\n", name.c_str(),
                    static_cast<double>(size) / 1e6, times[0], times[1], ratio,
                    ratio <= 2 ? "" : "  missed: at most 2x");
    }
    return ok;
}

} // namespace vtlbench
