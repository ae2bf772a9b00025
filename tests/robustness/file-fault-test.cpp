// Files that cannot be read or written, beyond the everyday ones of the entry tests (a missing
// input, a directory, the input named as output, a full device): each gives its own result
// code, leaves the input as it was, creates no output where none can be, and leaves no file
// open behind. Every case that plain permissions would give also has a form that stops root,
// as CI runs as root.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "support.h"
#include "vintrel.h"

namespace {

using robustness::TempDir;

const std::string sampleDocument =
    "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20\\b Hi\\b0 !\\par}";

bool runningAsRoot() { return ::geteuid() == 0; }

struct Paths {
    std::string input;
    std::string output;
};

struct FileCase {
    const char *name;
    /// Prepares the files in `dir`; the input is dir/in.rtf unless the case says otherwise.
    std::function<Paths(const TempDir &dir)> setup;
    int code;
    bool outputCreated;                ///< whether a file may exist at the output path afterwards
    bool needsNonRoot;                 ///< permission bits do not stop root
    const char *outputAfter = nullptr; ///< the bytes the output path holds afterwards, if checked
    const char *device = nullptr;      ///< a device file the case needs, skipped without it
};

// Names the case in messages, instead of a dump of its bytes.
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

std::string makeInput(const TempDir &dir, const std::string &bytes = sampleDocument) {
    const std::string path = dir.file("in.rtf");
    robustness::writeFile(path, bytes);
    return path;
}

std::string makeSocket(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        ADD_FAILURE() << "cannot create a socket at " << path;
    if (fd >= 0)
        ::close(fd); // the socket file stays behind, with nothing listening
    return path;
}

// clang-format off
const FileCase fileCases[] = {
    // The input cannot be opened: result 8, and no output file is created.
    {"input is a socket, which root cannot open either", [](const TempDir &d) {
         return Paths{makeSocket(d.file("sock")), d.file("out.txt")}; },
     ResultInputOpenFailed, false, false},
    {"input path runs through a regular file", [](const TempDir &d) {
         return Paths{makeInput(d) + "/in.rtf", d.file("out.txt")}; },
     ResultInputOpenFailed, false, false},
    {"input path is a dangling link", [](const TempDir &d) {
         const std::string link = d.file("link.rtf");
         EXPECT_EQ(::symlink(d.file("gone.rtf").c_str(), link.c_str()), 0);
         return Paths{link, d.file("out.txt")}; },
     ResultInputOpenFailed, false, false},
    {"input path is empty", [](const TempDir &d) {
         return Paths{"", d.file("out.txt")}; },
     ResultInputOpenFailed, false, false},
    {"input without read permission", [](const TempDir &d) {
         const std::string in = makeInput(d);
         EXPECT_EQ(::chmod(in.c_str(), 0200), 0);
         return Paths{in, d.file("out.txt")}; },
     ResultInputOpenFailed, false, true},

    // The output cannot be opened: result 9.
    {"output path runs through a regular file, which stops root too", [](const TempDir &d) {
         const std::string in = makeInput(d);
         return Paths{in, in + "/out.txt"}; },
     ResultOutputOpenFailed, false, false},
    {"output path is empty", [](const TempDir &d) {
         return Paths{makeInput(d), ""}; },
     ResultOutputOpenFailed, false, false},
    {"output in a directory without write permission", [](const TempDir &d) {
         const std::string in = makeInput(d);
         const std::string locked = d.file("locked");
         EXPECT_EQ(::mkdir(locked.c_str(), 0555), 0);
         return Paths{in, locked + "/out.txt"}; },
     ResultOutputOpenFailed, false, true},
    {"output file without write permission", [](const TempDir &d) {
         const std::string out = d.file("out.txt");
         robustness::writeFile(out, "keep");
         EXPECT_EQ(::chmod(out.c_str(), 0444), 0);
         return Paths{makeInput(d), out}; },
     ResultOutputOpenFailed, true, true, "keep"},

    // Writing fails only once anything at all is written.
    {"an empty conversion writes nothing, even to a full device", [](const TempDir &d) {
         return Paths{makeInput(d, "{}"), "/dev/full"}; },
     ResultOk, true, false, nullptr, "/dev/full"},

    // Reading fails once the input is open: result 11. A process's own memory file opens as a
    // regular file, and reading it from address 0 fails.
    {"input whose reading fails", [](const TempDir &d) {
         return Paths{"/proc/self/mem", d.file("out.txt")}; },
     ResultInputReadFailed, true, false, nullptr, "/proc/self/mem"},
};
// clang-format on

class FileFaultTest : public testing::TestWithParam<FileCase> {};

TEST_P(FileFaultTest, GivesItsCodeAndLeavesTheFilesAlone) {
    const FileCase &c = GetParam();
    if (c.needsNonRoot && runningAsRoot())
        GTEST_SKIP() << "permission bits do not stop root; the root-safe cases cover this";
    if (c.device != nullptr && !robustness::exists(c.device))
        GTEST_SKIP() << "no " << c.device << " here";

    TempDir dir;
    const Paths paths = c.setup(dir);
    const std::string input = dir.file("in.rtf");
    const std::optional<std::string> inputBefore = robustness::readFile(input);
    const int descriptorsBefore = robustness::openDescriptorCount();

    const int code = vintrel(paths.input.c_str(), paths.output.c_str());

    EXPECT_EQ(code, c.code);
    EXPECT_EQ(robustness::openDescriptorCount(), descriptorsBefore) << "a file was left open";
    EXPECT_EQ(robustness::readFile(input), inputBefore) << "the input changed";
    if (!c.outputCreated && !paths.output.empty()) {
        EXPECT_FALSE(robustness::exists(paths.output)) << "an output file was created";
    }
    if (c.outputAfter != nullptr) {
        EXPECT_EQ(robustness::readFile(paths.output), std::optional<std::string>(c.outputAfter));
    }
}

std::string caseName(const testing::TestParamInfo<FileCase> &info) {
    return robustness::testName(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Files, FileFaultTest, testing::ValuesIn(fileCases), caseName);

} // namespace
