// vintrel-bench: generates the benchmark documents, converts each several times and prints the
// median throughput beside that of a plain stdio copy of the same file, the ratio of the two,
// the peak memory of one conversion, and how the time grows with the document's size.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "documents.h"
#include "hostile-keys.h"
#include "vintrel.h"

namespace {

using vtlbench::DocumentKind;

constexpr double megabyte = 1e6;
constexpr std::size_t copyBlock = 64 * 1024;

struct Options {
    double sizeMb = 64;
    int runs = 5;
    std::vector<DocumentKind> kinds;
    std::string dir;
    bool keep = false;
    bool scaling = true;
    bool callgrind = false;
    bool timed = true; ///< false: only the instruction count
    double callgrindMb = 8;
    std::string against; ///< another build of the library, timed beside this one
};

/// The conversion of the other build given by --against, or null.
using ConvertFunction = int (*)(const char *, const char *);
ConvertFunction againstConvert = nullptr;
/// --utf8: this build's conversions are those of the UTF-8 form, vintrel_utf8.
bool utf8Form = false;
/// --forms: the other conversion timed is this build's byte form, from the same loaded library.
bool formsBeside = false;
ConvertFunction ownConvert() { return utf8Form ? vintrel_utf8 : vintrel; }
/// The options that make a child process convert as this one does.
std::string childForm(bool utf8 = utf8Form) { return utf8 ? " --utf8" : ""; }

/// What the benchmark aims at for each kind: the least ratio to the copy, the most peak memory
/// of a conversion in MiB, and the most instructions per input byte (0: no aim).
struct Target {
    double ratio;
    double rssMib;
    double instructionsPerByte;
};

Target targetOf(DocumentKind kind) {
    switch (kind) {
    case vtlbench::KindText:
        return {0.50, 8, 0};
    case vtlbench::KindRich:
        return {0.30, 8, 25};
    case vtlbench::KindTable:
        return {0.25, 0, 0};
    case vtlbench::KindDense:
        return {0.40, 8, 15};
    default: // the highlighted kinds: the same memory as any document
        return {0, 8, 0};
    }
    return {0, 0, 0};
}

void usage(std::FILE *to) {
    std::fputs(
        "usage: vintrel-bench [options]\n"
        "Generates documents of the kinds text, rich, table and dense, and has Pygments,\n"
        "highlight and GNU enscript highlight the project's sources (kinds pygments,\n"
        "highlight and enscript; skipped where the program is missing), converts each RUNS\n"
        "times and prints the median MB/s (10^6 input bytes per second), the median MB/s of a\n"
        "plain fread/fwrite copy of the same file in 64 KiB blocks, their ratio, the peak RSS\n"
        "of one conversion in a process of its own, and the fastest time of SIZE against that\n"
        "of SIZE/8.\n"
        "\n"
        "  --size MB        document size in 10^6 bytes (default 64)\n"
        "  --runs N         timed runs per figure, the median is printed (default 5)\n"
        "  --kind KIND      text, rich, table, dense, pygments, highlight or enscript; repeat\n"
        "                   for several (default all seven)\n"
        "  --utf8           time this build's UTF-8 form (vintrel_utf8); with --against LIB,\n"
        "                   beside the byte form of LIB (which may be this build's library)\n"
        "  --forms          time this build's UTF-8 form beside its byte form, taking turns,\n"
        "                   both from the one library the benchmark runs (its speedup column:\n"
        "                   the UTF-8 form's speed over the byte form's)\n"
        "  --against LIB    also time the libvintrel.so.1 at LIB, alternated with this build's\n"
        "                   runs, and count its instructions\n"
        "  --dir DIR        where the documents go (default /dev/shm, else $TMPDIR, else /tmp)\n"
        "  --keep           keep the generated files\n"
        "  --no-scaling     skip the SIZE/8 comparison\n"
        "  --callgrind      also count instructions per input byte of each kind's document of\n"
        "                   --callgrind-size MB (default 8) under valgrind's callgrind\n"
        "  --callgrind-size MB\n"
        "  --callgrind-only only count the instructions\n"
        "\n"
        "  --generate KIND MB PATH   only write one document\n"
        "  --convert IN OUT          only convert once and print the result and peak RSS\n",
        to);
}

double seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Peak resident memory of this process so far, in KiB; the high-water mark of its own address
/// space where the system reports one, so that memory of the process that started it does not
/// count.
long peakRssKib() {
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                kib = std::strtol(line + 6, nullptr, 10);
        }
        std::fclose(status);
        if (kib >= 0)
            return kib;
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
    return usage.ru_maxrss / 1024;
#else
    return usage.ru_maxrss;
#endif
}

/// The plain copy the conversion is measured against.
bool copyFile(const std::string &from, const std::string &to) {
    static char block[copyBlock];
    std::FILE *in = std::fopen(from.c_str(), "rb");
    if (in == nullptr)
        return false;
    std::FILE *out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
        if (std::fwrite(block, 1, got, out) != got) {
            ok = false;
            break;
        }
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    return std::fclose(out) == 0 && ok;
}

std::string selfPath(const char *argv0) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        return path;
    }
    return argv0;
}

std::string quoted(const std::string &text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string defaultDir() {
    if (access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    if (const char *tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0')
        return tmp;
    return "/tmp";
}

/// Converts once in a process of its own and returns its peak RSS in KiB, or -1.
long measureRss(const std::string &self, const std::string &in, const std::string &out) {
    const std::string command =
        quoted(self) + childForm() + " --convert " + quoted(in) + " " + quoted(out);
    std::FILE *child = popen(command.c_str(), "r");
    if (child == nullptr)
        return -1;
    int result = -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, child) != nullptr)
        std::sscanf(line, "result %d peak-rss-kib %ld", &result, &kib);
    if (pclose(child) != 0 || result != ResultOk)
        return -1;
    return kib;
}

/// Counts the instructions that one call of vintrel executes under callgrind; -1 when valgrind
/// cannot be run.
long long countInstructions(const std::string &self, const std::string &in, const std::string &out,
                            const std::string &library = "", bool utf8 = utf8Form) {
    // The other build is loaded in place of this one's: its folder comes before the run path.
    const std::string folder = library.substr(0, library.find_last_of('/') + 1);
    const std::string command =
        (library.empty() ? std::string() : "LD_LIBRARY_PATH=" + quoted(folder) + " ") +
        "valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect=" +
        (utf8 && library.empty() ? "vintrel_utf8 " : "vintrel ") + quoted(self) +
        (library.empty() ? childForm(utf8) : std::string()) + " --convert " + quoted(in) + " " +
        quoted(out) + " 2>&1";
    std::FILE *child = popen(command.c_str(), "r");
    if (child == nullptr)
        return -1;
    long long collected = -1;
    char line[512];
    while (std::fgets(line, sizeof line, child) != nullptr) {
        if (const char *at = std::strstr(line, "Collected :"))
            collected = std::strtoll(at + 11, nullptr, 10);
    }
    if (pclose(child) != 0)
        return -1;
    return collected;
}

struct Timing {
    double convertSeconds = 0; ///< median
    double copySeconds = 0;    ///< median
    double fastestConvert = 0; ///< the least time of one conversion
    double fastestCopy = 0;    ///< the least time of one copy
    double againstSeconds = 0; ///< median of the other build, when there is one
};

/// Times the conversion and the copy of `in`, alternating them so that both see the same
/// state of the machine; false when a conversion or a copy fails.
bool timeDocument(const std::string &in, const std::string &out, int runs, Timing &timing) {
    std::vector<double> convert, copy, against;
    // Times one conversion by `function` into `times`; false when it fails.
    const auto timeConversion = [&](ConvertFunction function, std::vector<double> &times,
                                    const char *which) {
        const double start = seconds();
        const int result = function(in.c_str(), out.c_str());
        times.push_back(seconds() - start);
        if (result != ResultOk) {
            std::fprintf(stderr, "vintrel-bench: %s converting %s returned %d\n", which, in.c_str(),
                         result);
            return false;
        }
        return true;
    };
    for (int run = 0; run < runs; ++run) {
        const double start = seconds();
        if (!copyFile(in, out)) {
            std::fprintf(stderr, "vintrel-bench: copying %s failed\n", in.c_str());
            return false;
        }
        copy.push_back(seconds() - start);
        // With another build, the two take turns at going first: the second of two conversions
        // in a row finds the files in a state the first left, which favours it.
        const bool otherFirst = againstConvert != nullptr && run % 2 == 1;
        if (otherFirst && !timeConversion(againstConvert, against, "the other build"))
            return false;
        if (!timeConversion(ownConvert(), convert, "this build"))
            return false;
        if (againstConvert != nullptr && !otherFirst &&
            !timeConversion(againstConvert, against, "the other build"))
            return false;
    }
    if (!against.empty())
        timing.againstSeconds = median(against);
    timing.convertSeconds = median(convert);
    timing.copySeconds = median(copy);
    timing.fastestConvert = *std::min_element(convert.begin(), convert.end());
    timing.fastestCopy = *std::min_element(copy.begin(), copy.end());
    return true;
}

bool parseNumber(const char *text, double &value) {
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && value > 0;
}

int convertOnce(const char *in, const char *out) {
    const int result = ownConvert()(in, out);
    std::printf("result %d peak-rss-kib %ld\n", result, peakRssKib());
    return result == ResultOk ? 0 : 1;
}

int generateOnly(const char *kindText, const char *sizeText, const char *path) {
    DocumentKind kind;
    double mb = 0;
    if (!vtlbench::parseKind(kindText, kind) || !parseNumber(sizeText, mb)) {
        usage(stderr);
        return 2;
    }
    const uint64_t bytes =
        vtlbench::writeDocument(kind, static_cast<uint64_t>(mb * megabyte), path);
    if (bytes == 0) {
        std::fprintf(stderr, "vintrel-bench: cannot write %s\n", path);
        return 1;
    }
    std::printf("%s: %llu bytes\n", path, static_cast<unsigned long long>(bytes));
    return 0;
}

/// Reads the command line into `options`. Returns -1 to go on, or the exit status when the
/// command line asked for a single job (which then has been done), for help, or was wrong.
int parseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (arg == "--utf8") {
            utf8Form = true;
        } else if (arg == "--forms") {
            utf8Form = true;
            formsBeside = true;
        } else if (arg == "--convert" && i + 2 < argc) {
            return convertOnce(argv[i + 1], argv[i + 2]);
        } else if (arg == "--generate" && i + 3 < argc) {
            return generateOnly(argv[i + 1], argv[i + 2], argv[i + 3]);
        } else if (arg == "--size" && hasValue && parseNumber(argv[i + 1], number)) {
            options.sizeMb = number;
            ++i;
        } else if (arg == "--runs" && hasValue && parseNumber(argv[i + 1], number)) {
            options.runs = static_cast<int>(number);
            ++i;
        } else if (arg == "--callgrind-size" && hasValue && parseNumber(argv[i + 1], number)) {
            options.callgrindMb = number;
            options.callgrind = true;
            ++i;
        } else if (arg == "--kind" && hasValue) {
            DocumentKind kind;
            if (!vtlbench::parseKind(argv[++i], kind)) {
                usage(stderr);
                return 2;
            }
            options.kinds.push_back(kind);
        } else if (arg == "--against" && hasValue) {
            options.against = argv[++i];
        } else if (arg == "--dir" && hasValue) {
            options.dir = argv[++i];
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--no-scaling") {
            options.scaling = false;
        } else if (arg == "--callgrind") {
            options.callgrind = true;
        } else if (arg == "--callgrind-only") {
            options.callgrind = true;
            options.timed = false;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (options.kinds.empty()) {
        options.kinds.assign(std::begin(vtlbench::generatedKinds),
                             std::end(vtlbench::generatedKinds));
        options.kinds.insert(options.kinds.end(), std::begin(vtlbench::highlightedKinds),
                             std::end(vtlbench::highlightedKinds));
    }
    if (options.runs < 1)
        options.runs = 1;
    return -1;
}

/// The folder the documents are written to, and every file made in it.
struct Scratch {
    std::string dir;
    std::vector<std::string> created;

    /// A path in the folder, removed at the end unless the files are kept.
    std::string file(const std::string &name) {
        created.push_back(dir + "/" + name);
        return created.back();
    }
    /// Removes the files and the folder, or says where they are.
    void finish(bool keep) const {
        if (keep) {
            std::printf("files kept in %s\n", dir.c_str());
            return;
        }
        for (const std::string &path : created)
            std::remove(path.c_str());
        rmdir(dir.c_str());
    }
};

/// Makes the scratch folder in `base`; false when it cannot be made.
bool makeScratch(const std::string &base, Scratch &scratch) {
    const std::string pattern = base + "/vintrel-bench-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
        std::fprintf(stderr, "vintrel-bench: cannot create a folder in %s\n", base.c_str());
        return false;
    }
    scratch.dir = path.data();
    return true;
}

void printHeading(const Options &options, const std::string &dir) {
    std::printf("vintrel %s benchmark: %g MB documents in %s, median of %d runs\n",
                VINTREL_VERSION_STRING, options.sizeMb, dir.c_str(), options.runs);
    std::printf("ratio: vintrel MB/s over copy MB/s; growth: fastest time at the size over that "
                "at 1/8 of it,\nfor vintrel and for the copy. Aims: ratio at least the target, "
                "peak RSS under 8 MiB\nfor text, rich and dense, vintrel growth at most 9x.\n");
    std::printf("%-9s %9s %13s %10s %6s %7s %13s", "kind", "size MB", "vintrel MB/s", "copy MB/s",
                "ratio", "target", "peak RSS MiB");
    if (!options.against.empty() || formsBeside)
        std::printf(" %11s %6s %7s", formsBeside ? "byte MB/s" : "other MB/s", "ratio", "speedup");
    if (options.scaling)
        std::printf(" %7s %7s", "growth", "copy");
    std::printf("\n");
}

/// Times a document of 1/8 of the size against `timing` of the whole size and prints the two
/// growths; returns the vintrel growth, or -1 when a conversion or a copy failed.
double measureGrowth(DocumentKind kind, const Options &options, const Timing &timing,
                     const std::string &out, Scratch &scratch) {
    const std::string small = scratch.file(vtlbench::kindName(kind) + std::string("-small.rtf"));
    const uint64_t smallBytes =
        vtlbench::writeDocument(kind, static_cast<uint64_t>(options.sizeMb * megabyte / 8), small);
    // The fastest runs compare the two sizes: a short run is easily slowed by whatever else the
    // machine does, and more runs of it cost little.
    Timing smallTiming;
    if (smallBytes == 0 || !timeDocument(small, out, 2 * options.runs, smallTiming))
        return -1;
    std::remove(small.c_str());
    const double growth = timing.fastestConvert / smallTiming.fastestConvert;
    // The plain copy of the two sizes shows what the machine alone adds, such as a small
    // document staying in the processor's cache.
    std::printf(" %6.2fx %6.2fx", growth, timing.fastestCopy / smallTiming.fastestCopy);
    return growth;
}

/// Generates a document of `kind`, times it and prints its row; false when a conversion or a
/// copy failed.
bool benchKind(DocumentKind kind, const Options &options, const std::string &self,
               Scratch &scratch) {
    const std::string name = vtlbench::kindName(kind);
    const std::string doc = scratch.file(name + ".rtf");
    const std::string out = scratch.file(name + ".out");
    const uint64_t bytes =
        vtlbench::writeDocument(kind, static_cast<uint64_t>(options.sizeMb * megabyte), doc);
    if (bytes == 0 && vtlbench::isHighlighted(kind)) {
        std::printf("%-9s skipped: the highlighter could not be run\n", name.c_str());
        return true;
    }
    Timing timing;
    if (bytes == 0 || !timeDocument(doc, out, options.runs, timing))
        return false;
    const double mb = static_cast<double>(bytes) / megabyte;
    const double convertRate = mb / timing.convertSeconds;
    const double copyRate = mb / timing.copySeconds;
    const double ratio = convertRate / copyRate;
    const long rssKib = measureRss(self, doc, out);
    const Target target = targetOf(kind);
    const double rssMib = static_cast<double>(rssKib) / 1024;
    std::printf("%-9s %9.1f %13.1f %10.1f %6.2f %7.2f %13.1f", name.c_str(), mb, convertRate,
                copyRate, ratio, target.ratio, rssMib);
    if (timing.againstSeconds > 0)
        std::printf(" %11.1f %6.2f %6.2fx", mb / timing.againstSeconds,
                    mb / timing.againstSeconds / copyRate,
                    timing.againstSeconds / timing.convertSeconds);
    std::string missed;
    if (ratio < target.ratio)
        missed += " ratio";
    if (target.rssMib > 0 && !(rssKib >= 0 && rssMib < target.rssMib))
        missed += " rss";
    if (options.scaling) {
        const double growth = measureGrowth(kind, options, timing, out, scratch);
        if (growth < 0)
            return false;
        if (growth > 9)
            missed += " scaling";
    }
    std::printf("  %s\n", missed.empty() ? "aims met" : ("missed:" + missed).c_str());
    std::fflush(stdout);
    // The folder is in memory where it can be; the next kind needs the room.
    if (!options.keep) {
        std::remove(doc.c_str());
        std::remove(out.c_str());
    }
    return true;
}

/// Counts the instructions of one conversion of the document of `kind` under callgrind and
/// prints them per byte; false when valgrind could not be run.
bool countInstructionsOf(DocumentKind kind, const Options &options, const std::string &self,
                         Scratch &scratch) {
    const std::string name = vtlbench::kindName(kind);
    const std::string doc = scratch.file(name + "-callgrind.rtf");
    const std::string out = scratch.file(name + "-callgrind.out");
    const uint64_t bytes =
        vtlbench::writeDocument(kind, static_cast<uint64_t>(options.callgrindMb * megabyte), doc);
    if (bytes == 0 && vtlbench::isHighlighted(kind)) {
        std::printf("callgrind: %-9s skipped: the highlighter could not be run\n", name.c_str());
        return true;
    }
    const long long instructions = bytes > 0 ? countInstructions(self, doc, out) : -1;
    const long long other = bytes == 0    ? 0
                            : formsBeside ? countInstructions(self, doc, out, "", false)
                            : !options.against.empty()
                                ? countInstructions(self, doc, out, options.against)
                                : 0;
    if (instructions < 0 || other < 0) {
        std::fprintf(stderr, "vintrel-bench: valgrind --tool=callgrind could not be run\n");
        return false;
    }
    const double perByte = static_cast<double>(instructions) / static_cast<double>(bytes);
    std::printf("callgrind: %-9s %13lld instructions for %10llu bytes: %6.2f per byte",
                name.c_str(), instructions, static_cast<unsigned long long>(bytes), perByte);
    if (other > 0)
        std::printf(formsBeside ? " (byte form: %.2f)" : " (other build: %.2f)",
                    static_cast<double>(other) / static_cast<double>(bytes));
    const double aim = targetOf(kind).instructionsPerByte;
    if (aim > 0)
        std::printf(" (aim: at most %g)%s", aim, perByte > aim ? "  missed" : "");
    std::printf("\n");
    std::fflush(stdout);
    if (!options.keep) {
        std::remove(doc.c_str());
        std::remove(out.c_str());
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (const int status = parseOptions(argc, argv, options); status >= 0)
        return status;
    Scratch scratch;
    if (!makeScratch(options.dir.empty() ? defaultDir() : options.dir, scratch))
        return 1;
    const std::string self = selfPath(argv[0]);
    if (formsBeside)
        againstConvert = vintrel;
    else if (!options.against.empty()) {
        void *library = dlopen(options.against.c_str(), RTLD_NOW | RTLD_LOCAL);
        againstConvert = library != nullptr
                             ? reinterpret_cast<ConvertFunction>(dlsym(library, "vintrel"))
                             : nullptr;
        if (againstConvert == nullptr) {
            std::fprintf(stderr, "vintrel-bench: cannot load vintrel from %s\n",
                         options.against.c_str());
            return 1;
        }
    }

    bool ok = true;
    if (options.timed) {
        printHeading(options, scratch.dir);
        for (DocumentKind kind : options.kinds) {
            ok = benchKind(kind, options, self, scratch);
            if (!ok)
                break;
        }
        if (ok)
            ok = vtlbench::benchHostileKeys(options.sizeMb / 16, options.runs, scratch.dir);
    }
    for (std::size_t i = 0; ok && options.callgrind && i < options.kinds.size(); ++i)
        ok = countInstructionsOf(options.kinds[i], options, self, scratch);
    scratch.finish(options.keep);
    return ok ? 0 : 1;
}
