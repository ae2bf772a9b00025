// The built shared library as a host program loads it: found by name, callable, and exporting
// nothing but its two functions.
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include <dlfcn.h>
#include <sys/wait.h>

#include "conversion.h"

#ifndef VINTREL_SHARED_LIBRARY
#error "VINTREL_SHARED_LIBRARY must name the built shared library"
#endif

namespace {

// Catches a library that does not load on its own or does not export the function by its
// plain C name.
TEST(SharedLibrary, CallsVintrelByName) {
    void *handle = dlopen(VINTREL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    void *symbol = dlsym(handle, "vintrel");
    ASSERT_NE(symbol, nullptr) << dlerror();
    vtltest::ConvertFunction fn = nullptr;
    std::memcpy(&fn, &symbol, sizeof fn);

    const auto result = vtltest::convertWith(fn, R"({\b x})");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "{~F:Bold=TRUE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}"
                             "{~A:Left}{~F:Size=12}{~F:Name=\"Arial\",sans-serif}"
                             "{~F:Color=#000000}x");
    EXPECT_EQ(fn("/nonexistent-vintrel-dir/in.rtf", "/nonexistent-vintrel-dir/out.txt"), 8);
    EXPECT_EQ(dlclose(handle), 0);
}

// The UTF-8 form by its plain C name, as hosts that load it find it.
TEST(SharedLibrary, CallsVintrelUtf8ByName) {
    void *handle = dlopen(VINTREL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    void *symbol = dlsym(handle, "vintrel_utf8");
    ASSERT_NE(symbol, nullptr) << dlerror();
    vtltest::ConvertFunction fn = nullptr;
    std::memcpy(&fn, &symbol, sizeof fn);

    const auto result = vtltest::convertWith(fn, R"({\rtf1\ansi caf\u233?})");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, vtltest::initialTags() + "caf\xC3\xA9");
    EXPECT_EQ(fn("/nonexistent-vintrel-dir/in.rtf", "/nonexistent-vintrel-dir/out.txt"), 8);
    EXPECT_EQ(dlclose(handle), 0);
}

// Catches internal functions or template instances of the standard library that leak into the
// dynamic symbol table.
TEST(SharedLibrary, ExportsOnlyItsFunctions) {
    if (std::system("command -v nm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "nm is not installed";
    const std::string command =
        std::string("nm -D --defined-only '") + VINTREL_SHARED_LIBRARY + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        listing += buffer;
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listing;

    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto last = line.find_last_of(' ');
        if (!line.empty())
            names.insert(last == std::string::npos ? line : line.substr(last + 1));
    }
    EXPECT_EQ(names, (std::set<std::string>{"vintrel", "vintrel_utf8"})) << listing;
}

} // namespace
