// Memory exhaustion: the allocation counter below fails the 1st, 2nd, ... allocation of one
// call until the call gets through. Every failing call must report ResultOutOfMemory, let no
// exception out, release everything it allocated and keep in the file what it wrote before the
// failure; the call that gets through must give the full output.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "conversion.h"
#include "vintrel.h"

namespace {

/// Allocations still allowed before the next one fails; negative means no limit.
std::atomic<long> allocationsLeft{-1};
/// Blocks handed out by operator new and not yet released.
std::atomic<long> liveBlocks{0};

void *allocate(std::size_t size) {
    if (allocationsLeft.load() == 0)
        return nullptr;
    if (allocationsLeft.load() > 0)
        --allocationsLeft;
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr)
        ++liveBlocks;
    return p;
}

void release(void *p) noexcept {
    if (p == nullptr)
        return;
    --liveBlocks;
    std::free(p);
}

} // namespace

void *operator new(std::size_t size) {
    if (void *p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }

namespace {

// Groups, both document tables, formatting tags and a table: every kind of allocation a
// conversion makes.
const char *const document =
    R"({\rtf1{\fonttbl{\f0\froman Times;}{\f1\fswiss Arial;}}{\colortbl;\red255\green0\blue0;})"
    R"(\f1\cf1\b Hi\b0 !\par\trowd\clvmgf\cellx100\cellx200\intbl a\cell b\cell\row)"
    R"(\trowd\clvmrg\cellx100\cellx200\intbl \cell c\cell\row\pard x})";

const char *const expected =
    "{~F:Bold=TRUE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}{~F:Size=12}"
    "{~F:Name=\"Arial\",sans-serif}{~F:Color=#FF0000}Hi{~F:Bold=FALSE}!\n"
    "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;2}a{~T:Cell=;;}b{~T:Row=WHITE}{~T:Cell=;;}c{~T:End}x";

TEST(AllocationFailure, EveryFailureReportsOutOfMemory) {
    vtltest::TempDir dir;
    const auto in = dir.file("in.rtf");
    const auto out = dir.file("out.txt");
    vtltest::writeFile(in, document);

    constexpr long limit = 100000;
    long failAt = 0;
    std::size_t longestKept = 0;
    for (; failAt < limit; ++failAt) {
        std::filesystem::remove(out);
        const long before = liveBlocks.load();
        int code = -1;
        bool threw = false;
        allocationsLeft = failAt;
        try {
            code = vintrel(in.c_str(), out.c_str());
        } catch (...) {
            threw = true;
        }
        const bool limitReached = allocationsLeft.load() == 0;
        allocationsLeft = -1;
        ASSERT_FALSE(threw) << "an exception left vintrel at allocation " << failAt;
        ASSERT_EQ(liveBlocks.load(), before) << "leak after failing allocation " << failAt;
        if (code == ResultOk && !limitReached)
            break;
        ASSERT_TRUE(code == ResultOutOfMemory || code == ResultOk)
            << "code " << code << " at allocation " << failAt;
        const std::optional<std::string> written = vtltest::readFile(out);
        if (code == ResultOk) {
            // The failed allocation was one the library could do without: nothing may be lost.
            ASSERT_EQ(written, expected) << "at allocation " << failAt;
        } else if (written.has_value()) {
            // What was written before the failure stays, exactly as a full conversion writes it;
            // a failure before the output is opened leaves no file.
            ASSERT_EQ(std::string_view(expected).substr(0, written->size()), *written)
                << "at allocation " << failAt;
            longestKept = std::max(longestKept, written->size());
        }
    }
    // The table is the last thing to be built: a failure there keeps all the text before it.
    EXPECT_GE(longestKept, std::string_view(expected).find("{~T:Open}"));
    ASSERT_LT(failAt, limit);
    EXPECT_EQ(vtltest::readFile(out), expected);
}

} // namespace
