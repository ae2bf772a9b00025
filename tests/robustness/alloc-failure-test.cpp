// Allocation failure at every point of a conversion: the first, second, third ... allocation
// fails in turn until the conversion gets through. Each failed call must return 2, out of
// memory, and leave a closed output that holds a beginning of the complete output, with no
// file left open; the sanitizer and valgrind runs check that nothing leaks on the way out.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "support.h"
#include "vintrel.h"

namespace {

// Allocations still to succeed before one fails, while armed.
std::size_t allocationsLeft = 0;
bool armed = false;
bool failed = false;

void *allocate(std::size_t size, bool mayThrow) {
    if (armed) {
        if (allocationsLeft == 0) {
            failed = true;
            armed = false; // one failure per call: the unwinding may allocate again
            if (mayThrow)
                throw std::bad_alloc();
            return nullptr;
        }
        --allocationsLeft;
    }
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr && mayThrow)
        throw std::bad_alloc();
    return p;
}

} // namespace

void *operator new(std::size_t size) { return allocate(size, true); }
void *operator new[](std::size_t size) { return allocate(size, true); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size, false);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size, false);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// Every piece of state that allocates: long font names, colors, groups that differ from their
// parents, a table with text in its cells, and text after it.
std::string document() {
    std::string doc = "{\\rtf1{\\fonttbl";
    for (int i = 0; i < 6; ++i)
        doc += "{\\f" + std::to_string(i) + "\\froman A font name longer than short " +
               std::to_string(i) + ";}";
    doc += "}{\\colortbl;";
    for (int i = 0; i < 40; ++i)
        doc += "\\red" + std::to_string(i) + "\\green2\\blue3;";
    doc += "}\\f1 before ";
    for (int i = 0; i < 40; ++i)
        doc += i % 2 == 0 ? "{\\b " : "{\\b0 ";
    doc += "deep" + std::string(40, '}');
    doc += "\\trowd\\clvmgf\\cellx1000\\cellx2000";
    for (int row = 0; row < 12; ++row)
        doc += "\\intbl cell text long enough to leave the string " + std::to_string(row) +
               "\\cell second\\cell\\row";
    return doc + "\\pard\\cf3 after the table\\par}";
}

TEST(AllocationFailureTest, EveryFailingAllocationGivesOutOfMemoryAndAPrefixOfTheOutput) {
    if (robustness::underValgrind())
        GTEST_SKIP() << "valgrind's allocator takes the place of the failing one";
    robustness::TempDir dir;
    const std::string in = dir.file("in.rtf");
    const std::string out = dir.file("out.txt");
    robustness::writeFile(in, document());
    ASSERT_EQ(vintrel(in.c_str(), out.c_str()), ResultOk);
    const std::string complete = robustness::readFile(out).value_or("");
    ASSERT_NE(complete.find("after the table"), std::string::npos);

    std::size_t failures = 0;
    for (std::size_t n = 0;; ++n) {
        const int descriptors = robustness::openDescriptorCount();
        allocationsLeft = n;
        failed = false;
        armed = true;
        const int code = vintrel(in.c_str(), out.c_str());
        armed = false;
        const std::string output = robustness::readFile(out).value_or("<no output file>");
        EXPECT_EQ(robustness::openDescriptorCount(), descriptors) << "allocation " << n;
        if (!failed) {
            EXPECT_EQ(code, ResultOk);
            EXPECT_TRUE(output == complete) << robustness::firstDifference(output, complete);
            break;
        }
        ++failures;
        EXPECT_EQ(code, ResultOutOfMemory) << "when allocation " << n << " failed";
        EXPECT_TRUE(complete.compare(0, output.size(), output) == 0 &&
                    output.size() <= complete.size())
            << "when allocation " << n << " failed the output is no beginning of the complete "
            << "one: " << robustness::firstDifference(output, complete.substr(0, output.size()));
        ASSERT_LT(n, 100'000u) << "the conversion never got through";
    }
    // The document must allocate in every piece, or the test shows little.
    EXPECT_GT(failures, 20u);
}

} // namespace
