// Exhaustion of memory: conversions run in a child process whose address space is capped a
// little above what it already uses. A document that needs more must end with result 2, out of
// memory, with the output written so far complete in a closed file; never with an abort or an
// exception escaping into the host.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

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

// The child's current address-space size, in bytes, or 0 when it cannot be read.
std::size_t mappedBytes() {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmSize: %zu kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib * 1024;
}

// Child exit statuses of the harness itself, outside the range of result codes.
constexpr int childNoLimit = 120;

/// Runs vintrel in a child process under the address-space cap; returns its wait status.
int convertUnderCap(const std::string &in, const std::string &out) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::size_t mapped = mappedBytes();
        const rlimit cap{mapped + headroom, mapped + headroom};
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
    {"ten million nested groups switching bold",
     [] { return "{\\b before\\par" + switchingNest(10'000'000) + "deep" + repeat("}", 10'000'000) + "}"; },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }},
    {"a table of 4,000 by 4,000 cells",
     [] { return squareTable(4'000); },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }},
    {"a font table of a million fonts",
     [] { return manyFonts(1'000'000); },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }},
    {"a color table of twenty million colors",
     [] { return "{\\b before\\par{\\colortbl" + repeat(";", 20'000'000) + "}after}"; },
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

} // namespace
