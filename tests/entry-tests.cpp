// The exported function as a caller sees it: result codes, the output it empties and writes,
// the descriptors it releases, independence of calls; and how an opened output is used, given
// what the system tells of it and of the input.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "conversion-table.h"
#include "entry/files.h"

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

// Catches output that is not emptied, descriptors left open, and state that survives from one
// call to the next. The files that cannot or must not be opened are the file-fault table's.
class Entry : public testing::Test {
protected:
    TempDir dir;
    std::string in = dir.file("in.rtf");
    std::string out = dir.file("out.txt");
};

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
    const std::string second = dir.file("second.txt");
    ASSERT_EQ(vintrel(in.c_str(), out.c_str()), ResultOk);
    ASSERT_EQ(vintrel(in.c_str(), second.c_str()), ResultOk);
    EXPECT_EQ(readFile(out), " {~F:Bold=TRUE}a ");
    EXPECT_EQ(readFile(second), readFile(out));
    ASSERT_EQ(vintrel(in.c_str(), out.c_str()), ResultOk);
    EXPECT_EQ(readFile(out), readFile(second));
}

// A full device accepts the open and fails the writes: the failure shows whatever else the
// conversion met, as an output that holds nothing is not usable up to any fault.
TEST_F(Entry, WriteFailureOnFullDevice) {
    if (!vtltest::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    const std::vector<std::pair<std::string, int>> rows = {
        {"{a}", ResultOutputWriteFailed},
        {"{a" + std::string(100000, 'b') + "}", ResultOutputWriteFailed},
        {"{a}}", ResultOutputWriteFailed},
        {"{a", ResultOutputWriteFailed},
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
    if (vtltest::exists("/dev/full"))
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
            const std::string input = dir.file("in" + std::to_string(t) + ".rtf");
            const std::string output = dir.file("out" + std::to_string(t) + ".txt");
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

// Catches an output that is emptied although it may be the input: a same-file check that
// fails open when the system cannot tell what a file is, or that compares only one half of
// the identity; and a device that is emptied, or refused for having no identity.
struct OutputUseCase {
    const char *name;
    vtl::OpenFileFacts output;
    vtl::OpenFileFacts input;
    vtl::OutputUse use;
};

void PrintTo(const OutputUseCase &c, std::ostream *os) { *os << c.name; }

using vtl::FileIdentity;
using vtl::OutputUse;
const vtl::OpenFileFacts unknown{false, false, std::nullopt};
const vtl::OpenFileFacts unknownRegular{false, true, FileIdentity{1, 2}};
constexpr FileIdentity identity{1, 2};
const vtl::OpenFileFacts file{true, true, identity};
const vtl::OpenFileFacts device{true, false, std::nullopt};

// clang-format off
const OutputUseCase outputUseCases[] = {
    {"other_file",            file, {true, true, FileIdentity{1, 3}}, OutputUse::EmptyAndWrite},
    {"same_number_on_other_volume", file, {true, true, FileIdentity{2, 2}}, OutputUse::EmptyAndWrite},
    {"same_file",             file,           file,           OutputUse::Refuse},
    {"output_unknown",        unknown,        file,           OutputUse::Refuse},
    {"input_unknown",         file,           unknown,        OutputUse::Refuse},
    {"both_unknown",          unknown,        unknown,        OutputUse::Refuse},
    {"unknown_with_stale_identity", unknownRegular, {true, true, FileIdentity{1, 3}}, OutputUse::Refuse},
    {"device_output",         device,         file,           OutputUse::Write},
    {"device_input",          file,           device,         OutputUse::EmptyAndWrite},
    {"device_both",           device,         device,         OutputUse::Write},
    {"device_output_unknown_input", device,   unknown,        OutputUse::Refuse},
    {"same_device_with_identity", {true, false, identity}, {true, false, identity}, OutputUse::Refuse},
    {"other_device_with_identity", {true, false, identity}, {true, false, FileIdentity{1, 3}}, OutputUse::Write},
};
// clang-format on

class OutputUseTest : public testing::TestWithParam<OutputUseCase> {};

TEST_P(OutputUseTest, FollowsWhatIsKnownOfBothFiles) {
    const OutputUseCase &c = GetParam();
    EXPECT_EQ(vtl::outputUse(c.output, c.input), c.use);
}

std::string outputUseName(const testing::TestParamInfo<OutputUseCase> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, OutputUseTest, testing::ValuesIn(outputUseCases), outputUseName);

} // namespace
