// Path strings and the names of inputs and outputs, as tables of paths and what each helper
// makes of them.
#include <gtest/gtest.h>

#include <string>

#include "paths.h"
#include "walk.h"

namespace {

struct PathParts {
    const char *path;
    const char *folder;
    const char *base;
    const char *relative; ///< relativeUnder(), empty when it cannot be placed under a folder
};

// clang-format off
const PathParts pathCases[] = {
    {"x.rtf",           ".",      "x.rtf", "x.rtf"},
    {"a/x.rtf",         "a",      "x.rtf", "a/x.rtf"},
    {"a//x.rtf",        "a",      "x.rtf", "a/x.rtf"},
    {"./a/./b/x",       "./a/./b", "x",    "a/b/x"},
    {"a/b/",            "a/b",    "b",     "a/b"},
    {"a/b//",           "a/b",    "b",     "a/b"},
    {"/x",              "/",      "x",     ""},
    {"//x",             "/",      "x",     ""},
    {"/",               "/",      "",      ""},
    {"",                ".",      "",      ""},
    {"../x",            "..",     "x",     ""},
    {"a/../x",          "a/..",   "x",     ""},
    {"a/..b/x",         "a/..b",  "x",     "a/..b/x"},
    {"...",             ".",      "...",   "..."},
};
// clang-format on

TEST(Paths, PartsOfPaths) {
    for (const PathParts &row : pathCases) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(vcli::folderOf(row.path), row.folder);
        EXPECT_EQ(vcli::baseName(row.path), row.base);
        EXPECT_EQ(vcli::relativeUnder(row.path), row.relative);
    }
}

TEST(Paths, JoiningAddsOneSeparator) {
    // clang-format off
    const struct { const char *folder, *name, *joined; } cases[] = {
        {"out", "x.txt", "out/x.txt"},
        {"out/", "x.txt", "out/x.txt"},
        {"/", "x", "/x"},
        {"", "x", "x"},
        {"a/b", "c/d", "a/b/c/d"},
    };
    // clang-format on
    for (const auto &row : cases)
        EXPECT_EQ(vcli::joinPath(row.folder, row.name), row.joined) << row.folder;
}

TEST(Paths, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(vcli::foldedCase("AbZ@[`{az09"), "abz@[`{az09");
    // Bytes past ASCII, such as the two of a UTF-8 "Ä", are left as they are.
    EXPECT_EQ(vcli::foldedCase("\xc3\x84X"), "\xc3\x84x");
    for (int c = 0; c < 256; ++c) {
        const char byte = static_cast<char>(c);
        const char expected = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : byte;
        EXPECT_EQ(vcli::lowerAscii(byte), expected) << c;
    }
}

TEST(Paths, OutputNamesReplaceAFinalRtfEnding) {
    // clang-format off
    const struct { const char *name, *suffix, *output; bool rtf; } cases[] = {
        {"x.rtf",     ".txt", "x.txt",        true},
        {"X.RTF",     ".txt", "X.txt",        true},
        {"x.Rtf",     ".md",  "x.md",         true},
        {"x.rtf.rtf", ".txt", "x.rtf.txt",    true},
        {"a.rtf",     "",     "a",            true},
        {"notes.doc", ".txt", "notes.doc.txt", false},
        {"x.rtfx",    ".txt", "x.rtfx.txt",   false},
        {"xrtf",      ".txt", "xrtf.txt",     false},
        {".rtf",      ".txt", ".rtf.txt",     false},
        {"rtf",       ".txt", "rtf.txt",      false},
    };
    // clang-format on
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(vcli::isRtfName(row.name), row.rtf);
        EXPECT_EQ(vcli::outputName(row.name, row.suffix), row.output);
    }
}

} // namespace
