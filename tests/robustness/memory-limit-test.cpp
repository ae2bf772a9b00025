// Memory of hostile documents, measured in child processes. First through an address-space cap
// a little above what the child already uses: a document that needs more must end with result
// 2, out of memory, with the output written so far complete in a closed file; never with an
// abort or an exception escaping into the host. Then through the peak resident memory of
// conversions of documents far larger than the conversion's memory budget, streamed through a
// pipe: each growing structure must stop at the budget, and deep nesting must stay compact.
#include <gtest/gtest.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"
#include "vintrel.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define VINTREL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VINTREL_SANITIZED 1
#endif
#if defined(VINTREL_SANITIZED)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

namespace {

using robustness::boldTags;
using robustness::repeat;
using robustness::switchingNest;
using robustness::Tags;

// Room beyond what the child already has mapped: plenty for an ordinary conversion.
constexpr std::size_t headroom = std::size_t{64} << 20;

// A figure of this process's /proc status, such as "VmSize", in bytes; 0 when it cannot be read.
std::size_t statusBytes(const char *field) {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    const std::string format = std::string(field) + ": %zu kB";
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, format.c_str(), &kib) == 1)
            break;
    std::fclose(status);
    return kib * 1024;
}

// The child's current address-space size, in bytes, or 0 when it cannot be read.
std::size_t mappedBytes() { return statusBytes("VmSize"); }

// Bytes the heap holds free, left by the documents made before the fork: a conversion can use
// them without mapping more, so they count against the room it is given.
std::size_t reusableBytes() {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
    return mallinfo2().fordblks;
#else
    return 0;
#endif
}

// Child exit statuses of the harness itself, outside the range of result codes.
constexpr int childNoLimit = 120;

/// Runs vintrel in a child process under the address-space cap; returns its wait status.
int convertUnderCap(const std::string &in, const std::string &out) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::size_t mapped = mappedBytes();
        const std::size_t room = headroom - std::min(reusableBytes(), headroom / 2);
        const rlimit cap{mapped + room, mapped + room};
        if (mapped == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0)
            ::_exit(childNoLimit);
        ::_exit(vintrel(in.c_str(), out.c_str()));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

struct Pathology {
    const char *name;
    std::function<std::string()> document;
    int code;
    std::function<std::string()> output;
};

// Names the case in messages, instead of a dump of its bytes.
void PrintTo(const Pathology &c, std::ostream *os) { *os << c.name; }

std::string squareTable(std::size_t side) {
    std::string text = "{\\b before\\par\\trowd";
    for (std::size_t i = 1; i <= side; ++i)
        text += "\\cellx" + std::to_string(i * 10);
    return text + "\\intbl a\\cell" + repeat("\\row", side) + "\\pard after}";
}

std::string manyFonts(std::size_t count) {
    std::string text = "{\\b before\\par{\\fonttbl";
    for (std::size_t i = 0; i < count; ++i)
        text += "{\\f" + std::to_string(i) + " F;}";
    return text + "}after}";
}

// clang-format off
const Pathology pathologies[] = {
    {"ten million nested groups of one state fit in a little memory",
     [] { return "{\\b before\\par" + repeat("{", 10'000'000) + "deep" + repeat("}", 10'000'000) + "}"; },
     ResultOk, [] { return boldTags().text() + "before\ndeep"; }},
    {"ten million nested groups switching bold and size, with less room than they need",
     [] { return "{\\b before\\par" + repeat("{\\b0\\fs20 {\\b\\fs30 ", 5'000'000) + "deep" + repeat("}", 10'000'000) + "}"; },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }},
    {"a table of 4,000 by 4,000 cells",
     [] { return squareTable(4'000); },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }},
    {"a font table of a million fonts",
     [] { return manyFonts(1'000'000); },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }},
    {"a color table of forty million colors",
     [] { return "{\\b before\\par{\\colortbl" + repeat(";", 40'000'000) + "}after}"; },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }},
};
// clang-format on

class MemoryLimitTest : public testing::TestWithParam<Pathology> {};

TEST_P(MemoryLimitTest, EndsWithItsCodeAndAClosedIntactOutput) {
    if (sanitized)
        GTEST_SKIP() << "a sanitizer reserves far more address space than any cap allows";
    if (robustness::underValgrind())
        GTEST_SKIP() << "valgrind replaces the allocator the cap acts on";
    const Pathology &p = GetParam();
    robustness::TempDir dir;
    const std::string in = dir.file("in.rtf");
    const std::string out = dir.file("out.txt");
    robustness::writeFile(in, p.document());

    const int status = convertUnderCap(in, out);
    ASSERT_TRUE(WIFEXITED(status))
        << "the conversion died" << (WIFSIGNALED(status) ? " of a signal" : "");
    ASSERT_NE(WEXITSTATUS(status), childNoLimit) << "the address space could not be capped";
    EXPECT_EQ(WEXITSTATUS(status), p.code);
    const std::string expected = p.output();
    const std::string output = robustness::readFile(out).value_or("<no output file>");
    EXPECT_TRUE(output == expected) << robustness::firstDifference(output, expected);
}

std::string caseName(const testing::TestParamInfo<Pathology> &info) {
    return robustness::testName(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Documents, MemoryLimitTest, testing::ValuesIn(pathologies), caseName);

// The memory budget the header documents for one conversion.
constexpr std::size_t budget = std::size_t{512} << 20;
// What a conversion may use beyond the budget: its buffers, the converter and the allocator's
// own bookkeeping.
constexpr std::size_t beyondBudget = std::size_t{16} << 20;

/// Writes a document into a pipe in large blocks, as it is generated; stops quietly once the
/// reader has gone.
class PipeWriter {
public:
    explicit PipeWriter(int to) : fd(to) { block.reserve(capacity); }

    void put(const std::string &text) {
        block += text;
        if (block.size() >= capacity)
            flush();
    }
    void repeat(const std::string &text, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            put(text);
    }
    void flush() {
        std::size_t at = 0;
        while (at < block.size()) {
            const ssize_t put = ::write(fd, block.data() + at, block.size() - at);
            if (put <= 0)
                ::_exit(0);
            at += static_cast<std::size_t>(put);
        }
        block.clear();
    }

private:
    static constexpr std::size_t capacity = std::size_t{1} << 20;
    int fd;
    std::string block;
};

struct Peak {
    int code = -1;          ///< the result, or -1 when the child did not report one
    std::size_t before = 0; ///< resident bytes of the child before the conversion
    std::size_t peak = 0;   ///< the child's peak resident bytes, the conversion included
};

/// Converts the document `write` generates, streamed through a pipe, in a child process whose
/// address space is capped well above the budget, so that a fault cannot take the machine;
/// returns the child's result and peak resident memory.
Peak convertStreamed(const std::function<void(PipeWriter &)> &write, const std::string &out) {
    int report[2];
    if (::pipe(report) != 0)
        return Peak{};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        int input[2];
        if (::pipe(input) != 0)
            ::_exit(childNoLimit);
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::signal(SIGPIPE, SIG_IGN);
            ::close(input[0]);
            PipeWriter pipe(input[1]);
            write(pipe);
            pipe.flush();
            ::_exit(0);
        }
        ::close(input[1]);
        const std::size_t mapped = mappedBytes();
        const rlimit cap{mapped + 2 * budget, mapped + 2 * budget};
        if (writer < 0 || mapped == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0)
            ::_exit(childNoLimit);
        Peak peak;
        peak.before = statusBytes("VmRSS");
        const std::string in = "/proc/self/fd/" + std::to_string(input[0]);
        peak.code = vintrel(in.c_str(), out.c_str());
        peak.peak = statusBytes("VmHWM");
        ::close(input[0]);
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        const bool reported = ::write(report[1], &peak, sizeof peak) == sizeof peak;
        ::_exit(reported ? 0 : childNoLimit);
    }
    ::close(report[1]);
    Peak peak;
    if (child < 0 || ::read(report[0], &peak, sizeof peak) != sizeof peak)
        peak = Peak{};
    ::close(report[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return peak;
}

struct Streamed {
    const char *name;
    std::function<void(PipeWriter &)> write;
    int code;
    std::function<std::string()> output; ///< none: too large to keep, the output is discarded
    std::size_t memoryLimit; ///< the most the conversion may add to the child's resident memory
};

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Each document is many times larger than the budget would hold of its growing structure.
// clang-format off
const Streamed streamed[] = {
    {"eighty million nested groups switching bold",
     [](PipeWriter &w) { w.put("{\\b before\\par"); w.repeat("{\\b0{\\b", 40'000'000); w.put("deep"); w.repeat("}", 80'000'001); },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }, budget + beyondBudget},
    {"a color table of two hundred million colors",
     [](PipeWriter &w) { w.put("{\\b before\\par{\\colortbl"); w.repeat(std::string(1000, ';'), 200'000); w.put("}after}"); },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }, budget + beyondBudget},
    {"a font table of five million named fonts",
     [](PipeWriter &w) {
         w.put("{\\b before\\par{\\fonttbl");
         for (std::size_t i = 0; i < 5'000'000; ++i)
             w.put("{\\f" + std::to_string(i) + "\\fswiss Font number " + std::to_string(i) + " of many;}");
         w.put("}after}");
     },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }, budget + beyondBudget},
    {"a table of 8,000 by 8,000 cells",
     [](PipeWriter &w) {
         w.put("{\\b before\\par\\trowd");
         for (std::size_t i = 1; i <= 8'000; ++i)
             w.put("\\cellx" + std::to_string(i * 10));
         w.put("\\intbl a\\cell"); w.repeat("\\row", 8'000); w.put("\\pard after}");
     },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }, budget + beyondBudget},
    {"a table that fits the budget and whose markup does not",
     [](PipeWriter &w) {
         w.put("{\\b before\\par\\trowd");
         for (std::size_t i = 1; i <= 10; ++i)
             w.put("\\cellx" + std::to_string(i * 10));
         w.put("\\intbl ");
         const std::string cell = std::string(1000, 'x') + "\\cell ";
         for (std::size_t row = 0; row < 35'000; ++row) {
             w.repeat(cell, 10);
             w.put("\\row ");
         }
         w.put("\\pard after}");
     },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }, budget + beyondBudget},
    // What one table held is given back once it is written: the second may take it again. Its
    // markup, some hundreds of megabytes, is not kept.
    {"two tables in a row, each of which the budget holds with its markup",
     [](PipeWriter &w) {
         w.put("{\\b before\\par");
         const std::string cell = std::string(500, 'x') + "\\cell ";
         for (int table = 0; table < 2; ++table) {
             w.put("\\trowd");
             for (std::size_t i = 1; i <= 10; ++i)
                 w.put("\\cellx" + std::to_string(i * 10));
             w.put("\\intbl ");
             for (std::size_t row = 0; row < 35'000; ++row) {
                 w.repeat(cell, 10);
                 w.put("\\row ");
             }
             w.put("\\pard between\\par ");
         }
         w.put("}");
     },
     ResultOk, nullptr, budget + beyondBudget},
    // A level that changes one property costs at most 24 bytes.
    {"ten million nested groups switching bold, read to the end",
     [](PipeWriter &w) { w.put("{a"); w.repeat("{\\b0 {\\b ", 5'000'000); w.put("deep"); w.repeat("}", 10'000'000); w.put("z}"); },
     ResultOk, [] { return Tags{}.text() + "a{~F:Bold=TRUE}deep{~F:Bold=FALSE}z"; }, 10'000'000 * 24},
};
// clang-format on

// Documents that hold little at any moment and, over their length, take and release far more
// than the budget: each holder must give back what it releases, or the budget runs out before
// the end. Each cycle holds a few megabytes.
constexpr std::size_t cycles = 300;
// clang-format off
const Streamed releasedAndGrownAgain[] = {
    // Each level costs the group stack two words: 300 cycles take 700 MiB in all.
    {"300 cycles of 300,000 nested groups switching bold",
     [](PipeWriter &w) {
         w.put("{a");
         for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
             w.repeat("{\\b0 {\\b ", 150'000); w.put("x"); w.repeat("}", 300'000);
         }
         w.put("z}");
     },
     ResultOk, [] { return Tags{}.text() + "a{~F:Bold=TRUE}" + std::string(cycles, 'x') + "{~F:Bold=FALSE}z"; },
     std::size_t{32} << 20},
    // Each empty cell costs the table its place in a row: 300 tables take 550 MiB in all.
    {"300 tables of 20,000 cells, each written before the next",
     [](PipeWriter &w) {
         w.put("{a");
         for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
             w.put("\\trowd\\cellx100\\intbl "); w.repeat("\\cell", 20'000); w.put("\\row\\pard t");
         }
         w.put("}");
     },
     ResultOk, nullptr, std::size_t{32} << 20},
    // A font whose number is already defined is dropped, and its name with it: 300 names of
    // 2 MB take 600 MB in all.
    {"300 fonts of a number already defined, with names of 2 MB",
     [](PipeWriter &w) {
         w.put("{a{\\fonttbl{\\f0 A;}");
         for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
             w.put("{\\f0 "); w.repeat(std::string(1000, 'N'), 2'000); w.put(";}");
         }
         w.put("}z}");
     },
     ResultOk, [] { return Tags{}.text() + "az"; }, std::size_t{32} << 20},
};
// clang-format on

// Growing structures interleaved, so that what one releases lies between blocks another still
// holds and the heap cannot give it to a third: what the process holds, the holes included, must
// stay within the budget, or the conversion must end with result 2.
// clang-format off
const Streamed interleaved[] = {
    // Cell texts between font nodes; once the table is written, fonts with names larger than
    // the holes the texts left.
    {"cell texts between fonts, then fonts with long names",
     [](PipeWriter &w) {
         w.put("{\\rtf1{\\fonttbl{\\f0 A;}}\\trowd\\cellx100\\intbl ");
         const std::string text(1000, 'x');
         for (std::size_t i = 0; i < 400'000; ++i)
             w.put(text + "\\cell{\\fonttbl{\\f" + std::to_string(i + 1) + " F;}}");
         w.put("\\row\\pard y{\\fonttbl");
         const std::string name(4000, 'N');
         for (std::size_t j = 0; j < 60'000; ++j)
             w.put("{\\f" + std::to_string(500'000 + j) + " " + name + ";}");
         w.put("}}");
     },
     ResultOutOfMemory, nullptr, budget + beyondBudget + (std::size_t{16} << 20)},
    // Blocks of deep levels between font nodes; once the groups close, a table of cell texts
    // larger than the blocks.
    {"deep levels between fonts, then cell texts larger than their blocks",
     [](PipeWriter &w) {
         w.put("{a");
         for (std::size_t i = 0; i < 6'000; ++i) {
             w.repeat("{\\b0 {\\b ", 4'096);
             w.put("{\\fonttbl{\\f" + std::to_string(i) + " F;}}");
         }
         w.repeat("}", 6'000 * 8'192);
         w.put("\\trowd\\cellx100\\intbl ");
         const std::string text(200'000, 'x');
         for (std::size_t i = 0; i < 2'000; ++i)
             w.put(text + "\\cell ");
         w.put("\\row\\pard z}");
     },
     ResultOutOfMemory, nullptr, budget + beyondBudget + (std::size_t{16} << 20)},
};
// clang-format on

/// Converts each document of `documents` in turn, one at a time, and checks its result, its
/// output and its peak memory.
void expectStreamedConversions(const Streamed *documents, std::size_t count) {
    robustness::TempDir dir;
    const std::string out = dir.file("out.txt");
    for (const Streamed &s : std::vector<Streamed>(documents, documents + count)) {
        SCOPED_TRACE(s.name);
        const Peak peak = convertStreamed(s.write, s.output ? out : "/dev/null");
        ASSERT_NE(peak.code, -1) << "the child reported no result";
        EXPECT_EQ(peak.code, s.code);
        if (s.output) {
            const std::string expected = s.output();
            const std::string output = robustness::readFile(out).value_or("<no output file>");
            EXPECT_TRUE(output == expected) << robustness::firstDifference(output, expected);
        }
        EXPECT_LE(peak.peak, peak.before + s.memoryLimit)
            << "peak " << mib(peak.peak) << " from " << mib(peak.before) << ", at most "
            << mib(s.memoryLimit) << " more allowed";
        std::printf("%s: result %d, peak %s from %s\n", s.name, peak.code, mib(peak.peak).c_str(),
                    mib(peak.before).c_str());
    }
}

// One test each, so that only one of these conversions, each of which may take the whole
// budget, runs at a time.
TEST(PeakMemoryLimitTest, EveryGrowingStructureStopsAtTheBudget) {
    if (sanitized)
        GTEST_SKIP() << "a sanitizer's own memory would be measured with the conversion's";
    if (robustness::underValgrind())
        GTEST_SKIP() << "valgrind replaces the allocator whose memory is measured";
    expectStreamedConversions(streamed, std::size(streamed));
}

TEST(PeakMemoryLimitTest, InterleavedStructuresHoldNoMoreThanTheBudget) {
    if (sanitized)
        GTEST_SKIP() << "a sanitizer's own memory would be measured with the conversion's";
    if (robustness::underValgrind())
        GTEST_SKIP() << "valgrind replaces the allocator whose memory is measured";
    expectStreamedConversions(interleaved, std::size(interleaved));
}

TEST(PeakMemoryLimitTest, WhatIsReleasedIsGivenBackToTheBudget) {
    if (sanitized)
        GTEST_SKIP() << "a sanitizer's own memory would be measured with the conversion's";
    if (robustness::underValgrind())
        GTEST_SKIP() << "valgrind replaces the allocator whose memory is measured";
    expectStreamedConversions(releasedAndGrownAgain, std::size(releasedAndGrownAgain));
}

} // namespace
