// The exported function as a caller sees it: result codes, which files it creates, empties or
// leaves alone, the descriptors it releases, and independence of calls.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "conversion-table.h"

namespace {

namespace fs = std::filesystem;
using vtltest::ConversionCase;
using vtltest::readFile;
using vtltest::TempDir;
using vtltest::writeFile;

const std::string initial = vtltest::initialTags();

// Catches a wrong code for each failure that a document itself can cause, and output that is
// dropped instead of kept when a conversion stops.
const std::vector<ConversionCase> codeRows = {
    {"ok", "{a}", ResultOk, initial + "a"},
    {"unbalanced_close", "{a}}b", ResultUnbalancedClose, initial + "a"},
    {"unclosed_group", "{a", ResultUnclosedGroup, initial + "a"},
    {"bad_hex_digit", R"({a\'4g})", ResultBadHexDigit, initial + "a"},
    {"end_of_file_in_control_word", R"({a\fi-)", ResultEndOfFileInControlWord, initial + "a"},
};
VINTREL_CONVERSION_SUITE(EntryResultCodes, codeRows);

// Catches files that are created, emptied or written when they must not be, descriptors left
// open, and state that survives from one call to the next.
class Entry : public testing::Test {
protected:
    TempDir dir;
    fs::path in = dir.file("in.rtf");
    fs::path out = dir.file("out.txt");
};

TEST_F(Entry, MissingInputCreatesNoOutput) {
    EXPECT_EQ(vintrel(dir.file("missing.rtf").c_str(), out.c_str()), ResultInputOpenFailed);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Entry, MissingInputLeavesExistingOutputAlone) {
    writeFile(out, "keep");
    EXPECT_EQ(vintrel(dir.file("missing.rtf").c_str(), out.c_str()), ResultInputOpenFailed);
    EXPECT_EQ(readFile(out), "keep");
}

TEST_F(Entry, DirectoryInputIsRefused) {
    fs::create_directory(dir.file("sub"));
    EXPECT_EQ(vintrel(dir.file("sub").c_str(), out.c_str()), ResultInputOpenFailed);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Entry, NullPaths) {
    writeFile(in, "{a}");
    EXPECT_EQ(vintrel(nullptr, out.c_str()), ResultInputOpenFailed);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(vintrel(in.c_str(), nullptr), ResultOutputOpenFailed);
    EXPECT_EQ(vintrel(nullptr, nullptr), ResultInputOpenFailed);
    EXPECT_EQ(readFile(in), "{a}");
}

TEST_F(Entry, OutputThatCannotBeCreated) {
    writeFile(in, "{a}");
    fs::create_directory(dir.file("sub"));
    EXPECT_EQ(vintrel(in.c_str(), dir.file("sub").c_str()), ResultOutputOpenFailed);
    EXPECT_TRUE(fs::is_directory(dir.file("sub")));
    EXPECT_EQ(vintrel(in.c_str(), dir.file("missing/out.txt").c_str()), ResultOutputOpenFailed);
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST_F(Entry, EmptyInputGivesEmptyOutput) {
    writeFile(in, "");
    EXPECT_EQ(vintrel(in.c_str(), out.c_str()), ResultOk);
    EXPECT_EQ(readFile(out), "");
}

TEST_F(Entry, ExistingOutputIsEmptiedFirst) {
    writeFile(in, "{a}");
    writeFile(out, std::string(5000, 'z'));
    EXPECT_EQ(vintrel(in.c_str(), out.c_str()), ResultOk);
    EXPECT_EQ(readFile(out), initial + "a");
}

// A space printed last and a space printed first would pair up into "&nbsp;" if the previous
// character leaked from one call into the next.
TEST_F(Entry, TwoCallsGiveTheSameOutput) {
    writeFile(in, R"( {\b a} )");
    const fs::path second = dir.file("second.txt");
    ASSERT_EQ(vintrel(in.c_str(), out.c_str()), ResultOk);
    ASSERT_EQ(vintrel(in.c_str(), second.c_str()), ResultOk);
    EXPECT_EQ(readFile(out), " {~F:Bold=TRUE}a ");
    EXPECT_EQ(readFile(second), readFile(out));
    ASSERT_EQ(vintrel(in.c_str(), out.c_str()), ResultOk);
    EXPECT_EQ(readFile(out), readFile(second));
}

// Each way of naming the input file again as the output: nothing may be written or emptied.
TEST_F(Entry, OutputNamingTheInputIsRefused) {
    const std::string content = R"({\b keep})";
    writeFile(in, content);
    fs::create_hard_link(in, dir.file("hard.rtf"));
    fs::create_symlink(in, dir.file("soft.rtf"));
    const std::vector<std::pair<fs::path, fs::path>> pairs = {
        {in, in},
        {in, dir.path() / "." / "in.rtf"},
        {in, dir.file("hard.rtf")},
        {in, dir.file("soft.rtf")},
        {dir.file("soft.rtf"), in},
    };
    for (const auto &[input, output] : pairs) {
        SCOPED_TRACE(input.string() + " -> " + output.string());
        EXPECT_EQ(vintrel(input.c_str(), output.c_str()), ResultOutputOpenFailed);
        EXPECT_EQ(readFile(in), content);
        EXPECT_TRUE(fs::is_symlink(dir.file("soft.rtf")));
    }
}

// A full device accepts the open and fails the writes: the failure shows unless an earlier
// failure of the conversion already decided the result.
TEST_F(Entry, WriteFailureOnFullDevice) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    const std::vector<std::pair<std::string, int>> rows = {
        {"{a}", ResultOutputWriteFailed},
        {"{a" + std::string(100000, 'b') + "}", ResultOutputWriteFailed},
        {"{a}}", ResultUnbalancedClose},
        {"{a", ResultUnclosedGroup},
    };
    for (const auto &[input, code] : rows) {
        SCOPED_TRACE(input.substr(0, 8));
        writeFile(in, input);
        EXPECT_EQ(vintrel(in.c_str(), "/dev/full"), code);
    }
}

TEST_F(Entry, EveryCallReleasesItsDescriptors) {
    writeFile(in, "{a}}");
    fs::create_directory(dir.file("sub"));
    const int before = vtltest::openDescriptorCount();
    vintrel(in.c_str(), out.c_str());
    vintrel(dir.file("missing.rtf").c_str(), out.c_str());
    vintrel(in.c_str(), dir.file("sub").c_str());
    vintrel(in.c_str(), in.c_str());
    vintrel(dir.file("sub").c_str(), out.c_str());
    if (fs::exists("/dev/full"))
        vintrel(in.c_str(), "/dev/full");
    EXPECT_EQ(vtltest::openDescriptorCount(), before);
}

// Calls on different files at the same time must not share any state.
TEST_F(Entry, ConcurrentCallsAreIndependent) {
    const std::vector<std::pair<std::string, std::string>> documents = {
        {R"({.\b x  y})", initial + ".{~F:Bold=TRUE}x &nbsp;y"},
        {R"({.\trowd\cellx100\intbl a\cell\row\pard x})",
         initial + ".{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:End}x"},
        {R"({{\fonttbl{\f0 Foo;}}{\colortbl;\red1;}\cf1 x})",
         vtltest::initialTags("\"Foo\",sans-serif", "010000") + "x"},
        {R"( a {x})", " a x"},
    };
    constexpr int rounds = 25;
    std::vector<std::string> failures(documents.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < documents.size(); ++t) {
        threads.emplace_back([&, t] {
            const fs::path input = dir.file("in" + std::to_string(t) + ".rtf");
            const fs::path output = dir.file("out" + std::to_string(t) + ".txt");
            writeFile(input, documents[t].first);
            for (int round = 0; round < rounds; ++round) {
                const int code = vintrel(input.c_str(), output.c_str());
                if (code != ResultOk || readFile(output) != documents[t].second) {
                    failures[t] = "round " + std::to_string(round) + ": code " +
                                  std::to_string(code) + ", output " +
                                  readFile(output).value_or("<none>");
                    return;
                }
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (std::size_t t = 0; t < documents.size(); ++t)
        EXPECT_EQ(failures[t], "") << "document " << t;
}

} // namespace
