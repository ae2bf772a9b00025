// Files that cannot be read or written, and files that must not be: each case gives its own
// result code, leaves the input as it was, changes nothing at the output path when the output
// is not opened, and leaves no file open behind. The cases are written for each system with
// its own paths; every case that plain permissions would give on POSIX also has a form that
// stops root, as CI runs as root.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

#include "support.h"
#include "vintrel.h"

namespace {

namespace fs = std::filesystem;
using robustness::TempDir;

const std::string sampleDocument =
    "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20\\b Hi\\b0 !\\par}";
// What the sample converts to.
const std::string sampleOutput = [] {
    robustness::Tags tags = robustness::boldTags();
    tags.size = 10;
    return tags.text() + "Hi{~F:Bold=FALSE}!\n";
}();

/// The two paths of a call; an absent one is passed as a null pointer.
struct Paths {
    std::optional<std::string> input;
    std::optional<std::string> output;
};

struct FileCase {
    const char *name;
    /// Prepares the files in `dir`; the input is dir/in.rtf unless the case says otherwise.
    std::function<Paths(const TempDir &dir)> setup;
    int code;
    bool needsNonRoot = false;         ///< permissions do not stop root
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

std::string makeDirectory(const TempDir &dir, const std::string &name) {
    const std::string path = dir.file(name);
    fs::create_directory(path);
    return path;
}

/// A second name of the input, made by a hard link.
std::string hardLinkToInput(const TempDir &dir) {
    const std::string link = dir.file("hard.rtf");
    fs::create_hard_link(makeInput(dir), link);
    return link;
}

/// What is at a path: its kind and, for a file, its bytes.
struct PathState {
    fs::file_type type = fs::file_type::none;
    std::optional<std::string> bytes;

    bool operator==(const PathState &other) const {
        return type == other.type && bytes == other.bytes;
    }
};

PathState stateOf(const std::optional<std::string> &path) {
    PathState state;
    if (!path || path->empty())
        return state;
    std::error_code error;
    state.type = fs::symlink_status(*path, error).type();
    if (state.type == fs::file_type::regular || state.type == fs::file_type::symlink)
        state.bytes = robustness::readFile(*path);
    return state;
}

#if defined(_WIN32)

// The read-only attribute stops every user on Windows, but Wine run by root keeps it only as
// permission bits, which root passes: a probe file tells.
bool permissionsDoNotStopUs() {
    static const bool ignored = [] {
        const TempDir dir;
        const std::string probe = dir.file("probe.txt");
        robustness::writeFile(probe, "");
        if (!SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_READONLY))
            return false;
        const HANDLE handle = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(handle);
        return true;
    }();
    return ignored;
}

/// The 8.3 name the system gives a long name, for a second spelling of the same file.
std::string shortName(const std::string &path) {
    char buffer[MAX_PATH];
    const DWORD length = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) {
        ADD_FAILURE() << "no short name for " << path;
        return path;
    }
    const std::string name(buffer, length);
    EXPECT_NE(fs::path(name).filename(), fs::path(path).filename()) << "the short name is the long";
    return name;
}

// The console opens only where the process has one; every other device is there when its name
// is.
bool deviceAvailable(const char *device) {
    if (std::string(device) != "CON")
        return robustness::exists(device);
    const HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(console);
    return true;
}

// clang-format off
const FileCase systemCases[] = {
    // A second name of the input as the output: nothing may be written or emptied.
    {"output names the input in other letter case", [](const TempDir &d) {
         makeInput(d);
         return Paths{d.file("in.rtf"), d.file("IN.RTF")}; },
     ResultOutputOpenFailed},
    {"output names the input with forward slashes", [](const TempDir &d) {
         std::string slashed = makeInput(d);
         for (char &c : slashed)
             if (c == '\\')
                 c = '/';
         return Paths{d.file("in.rtf"), slashed}; },
     ResultOutputOpenFailed},
    {"output names the input by its short name", [](const TempDir &d) {
         const std::string input = d.file("long-input-name.rtf");
         robustness::writeFile(input, sampleDocument);
         return Paths{input, shortName(input)}; },
     ResultOutputOpenFailed},
    {"input named by its short name, output by its long name", [](const TempDir &d) {
         const std::string input = d.file("long-input-name.rtf");
         robustness::writeFile(input, sampleDocument);
         return Paths{shortName(input), input}; },
     ResultOutputOpenFailed},

    // Devices are written as they are, never emptied.
    {"output is the NUL device", [](const TempDir &d) {
         return Paths{makeInput(d), "NUL"}; },
     ResultOk},
    {"output is the NUL device named in lower case", [](const TempDir &d) {
         return Paths{makeInput(d), "nul"}; },
     ResultOk},
    {"output is the console", [](const TempDir &d) {
         return Paths{makeInput(d), "CON"}; },
     ResultOk, false, nullptr, "CON"},
    {"input is the NUL device, which reads as an empty document", [](const TempDir &d) {
         return Paths{"NUL", d.file("out.txt")}; },
     ResultOk, false, ""},

    // The read-only attribute stops every user of Windows, administrators included.
    {"output file with the read-only attribute", [](const TempDir &d) {
         const std::string out = d.file("out.txt");
         robustness::writeFile(out, "keep");
         EXPECT_TRUE(SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_READONLY));
         return Paths{makeInput(d), out}; },
     ResultOutputOpenFailed, true, "keep"},
    {"output file with the read-only attribute that is the input", [](const TempDir &d) {
         const std::string in = makeInput(d);
         EXPECT_TRUE(SetFileAttributesA(in.c_str(), FILE_ATTRIBUTE_READONLY));
         return Paths{in, in}; },
     ResultOutputOpenFailed},
};
// clang-format on

#else

bool permissionsDoNotStopUs() { return ::geteuid() == 0; }

bool deviceAvailable(const char *device) { return robustness::exists(device); }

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
const FileCase systemCases[] = {
    // The input cannot be opened: result 8, and no output file is created.
    {"input is a socket, which root cannot open either", [](const TempDir &d) {
         return Paths{makeSocket(d.file("sock")), d.file("out.txt")}; },
     ResultInputOpenFailed},
    {"input path is a dangling link", [](const TempDir &d) {
         const std::string link = d.file("link.rtf");
         EXPECT_EQ(::symlink(d.file("gone.rtf").c_str(), link.c_str()), 0);
         return Paths{link, d.file("out.txt")}; },
     ResultInputOpenFailed},
    {"input without read permission", [](const TempDir &d) {
         const std::string in = makeInput(d);
         EXPECT_EQ(::chmod(in.c_str(), 0200), 0);
         return Paths{in, d.file("out.txt")}; },
     ResultInputOpenFailed, true},

    // The output cannot be opened: result 9.
    {"output in a directory without write permission", [](const TempDir &d) {
         const std::string in = makeInput(d);
         const std::string locked = d.file("locked");
         EXPECT_EQ(::mkdir(locked.c_str(), 0555), 0);
         return Paths{in, locked + "/out.txt"}; },
     ResultOutputOpenFailed, true},
    {"output file without write permission", [](const TempDir &d) {
         const std::string out = d.file("out.txt");
         robustness::writeFile(out, "keep");
         EXPECT_EQ(::chmod(out.c_str(), 0444), 0);
         return Paths{makeInput(d), out}; },
     ResultOutputOpenFailed, true, "keep"},

    // A second name of the input through a link: nothing may be written or emptied, and the
    // link stays a link.
    {"output is a symbolic link to the input", [](const TempDir &d) {
         const std::string link = d.file("soft.rtf");
         fs::create_symlink(makeInput(d), link);
         return Paths{d.file("in.rtf"), link}; },
     ResultOutputOpenFailed},
    {"input is a symbolic link, output the file it leads to", [](const TempDir &d) {
         const std::string link = d.file("soft.rtf");
         fs::create_symlink(makeInput(d), link);
         return Paths{link, d.file("in.rtf")}; },
     ResultOutputOpenFailed},

    // Devices are written as they are, never emptied; writing fails only once anything at all
    // is written.
    {"output is /dev/null", [](const TempDir &d) {
         return Paths{makeInput(d), "/dev/null"}; },
     ResultOk, false, nullptr, "/dev/null"},
    {"an empty conversion writes nothing, even to a full device", [](const TempDir &d) {
         return Paths{makeInput(d, "{}"), "/dev/full"}; },
     ResultOk, false, nullptr, "/dev/full"},

    // Reading fails once the input is open: result 11. A process's own memory file opens as a
    // regular file, and reading it from address 0 fails.
    {"input whose reading fails", [](const TempDir &d) {
         return Paths{"/proc/self/mem", d.file("out.txt")}; },
     ResultInputReadFailed, false, nullptr, "/proc/self/mem"},
};
// clang-format on

#endif

// The cases every system has, with its own separators.
// clang-format off
const FileCase commonCases[] = {
    // The input cannot be opened: result 8, and the output path is left as it was.
    {"input is missing", [](const TempDir &d) {
         return Paths{d.file("missing.rtf"), d.file("out.txt")}; },
     ResultInputOpenFailed},
    {"input is missing and the output exists", [](const TempDir &d) {
         robustness::writeFile(d.file("out.txt"), "keep");
         return Paths{d.file("missing.rtf"), d.file("out.txt")}; },
     ResultInputOpenFailed, false, "keep"},
    {"input is a directory", [](const TempDir &d) {
         return Paths{makeDirectory(d, "sub"), d.file("out.txt")}; },
     ResultInputOpenFailed},
    {"input path runs through a regular file", [](const TempDir &d) {
         return Paths{(fs::path(makeInput(d)) / "in.rtf").string(), d.file("out.txt")}; },
     ResultInputOpenFailed},
    {"input path is empty", [](const TempDir &d) {
         return Paths{"", d.file("out.txt")}; },
     ResultInputOpenFailed},
    {"input path is null", [](const TempDir &d) {
         return Paths{std::nullopt, d.file("out.txt")}; },
     ResultInputOpenFailed},
    {"both paths are null", [](const TempDir &) {
         return Paths{std::nullopt, std::nullopt}; },
     ResultInputOpenFailed},

    // The output cannot be opened: result 9, and the input and the output path are left as
    // they were.
    {"output path is null", [](const TempDir &d) {
         return Paths{makeInput(d), std::nullopt}; },
     ResultOutputOpenFailed},
    {"output path is empty", [](const TempDir &d) {
         return Paths{makeInput(d), ""}; },
     ResultOutputOpenFailed},
    {"output is a directory", [](const TempDir &d) {
         return Paths{makeInput(d), makeDirectory(d, "sub")}; },
     ResultOutputOpenFailed},
    {"output in a directory that does not exist", [](const TempDir &d) {
         return Paths{makeInput(d), (fs::path(d.file("missing")) / "out.txt").string()}; },
     ResultOutputOpenFailed},
    {"output path runs through a regular file, which stops root too", [](const TempDir &d) {
         const std::string in = makeInput(d);
         return Paths{in, (fs::path(in) / "out.txt").string()}; },
     ResultOutputOpenFailed},

    // The input named again as the output, by the same or a second name.
    {"output is the input", [](const TempDir &d) {
         const std::string in = makeInput(d);
         return Paths{in, in}; },
     ResultOutputOpenFailed},
    {"output names the input through the current directory", [](const TempDir &d) {
         makeInput(d);
         return Paths{d.file("in.rtf"), (fs::path(d.path()) / "." / "in.rtf").string()}; },
     ResultOutputOpenFailed},
    {"output is a hard link to the input", [](const TempDir &d) {
         return Paths{d.file("in.rtf"), hardLinkToInput(d)}; },
     ResultOutputOpenFailed},
    {"input is a hard link to the output", [](const TempDir &d) {
         return Paths{hardLinkToInput(d), d.file("in.rtf")}; },
     ResultOutputOpenFailed},

    // A second name of the input that is not the output refuses nothing.
    {"input named by a hard link, output another file", [](const TempDir &d) {
         hardLinkToInput(d);
         return Paths{d.file("hard.rtf"), d.file("out.txt")}; },
     ResultOk, false, sampleOutput.c_str()},
};
// clang-format on

class FileFaultTest : public testing::TestWithParam<FileCase> {};

const char *pointer(const std::optional<std::string> &path) {
    return path ? path->c_str() : nullptr;
}

TEST_P(FileFaultTest, GivesItsCodeAndLeavesTheFilesAlone) {
    const FileCase &c = GetParam();
    if (c.needsNonRoot && permissionsDoNotStopUs())
        GTEST_SKIP() << "permissions do not stop root; the root-safe cases cover this";
    if (c.device != nullptr && !deviceAvailable(c.device))
        GTEST_SKIP() << "no " << c.device << " here";

    TempDir dir;
    const Paths paths = c.setup(dir);
    const std::string input = dir.file("in.rtf");
    const std::optional<std::string> inputBefore = robustness::readFile(input);
    const PathState outputBefore = stateOf(paths.output);
    const int descriptorsBefore = robustness::openDescriptorCount();

    const int code = vintrel(pointer(paths.input), pointer(paths.output));

    EXPECT_EQ(code, c.code);
    EXPECT_EQ(robustness::openDescriptorCount(), descriptorsBefore) << "a file was left open";
    EXPECT_EQ(robustness::readFile(input), inputBefore) << "the input changed";
    if (code == ResultInputOpenFailed || code == ResultOutputOpenFailed) {
        EXPECT_TRUE(stateOf(paths.output) == outputBefore) << "the output path changed";
    }
    if (c.outputAfter != nullptr) {
        EXPECT_EQ(robustness::readFile(*paths.output), std::optional<std::string>(c.outputAfter));
    }
}

std::string caseName(const testing::TestParamInfo<FileCase> &info) {
    return robustness::testName(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Files, FileFaultTest, testing::ValuesIn(commonCases), caseName);
INSTANTIATE_TEST_SUITE_P(SystemFiles, FileFaultTest, testing::ValuesIn(systemCases), caseName);

#if !defined(_WIN32)
// A failed write, flush or close of the output gives ResultOutputWriteFailed whatever fault
// the document has besides: an output that is empty or cut short must not be taken for one
// that is usable up to the fault. Each document code, with an output smaller than the
// library's output block and with one larger, on a full device and on a full file system.
struct WriteFailureRow {
    const char *name;
    std::string document;
    int codeOnGoodDisk;
};

std::vector<WriteFailureRow> writeFailureRows() {
    const std::string large(100000, 'b');
    return {
        {"ok small", "{a}", ResultOk},
        {"ok large", "{" + large + "}", ResultOk},
        {"unbalanced small", "{\\rtf1 hello world}}", ResultUnbalancedClose},
        {"unbalanced large", "{" + large + "}}", ResultUnbalancedClose},
        {"unclosed small", "{a", ResultUnclosedGroup},
        {"unclosed large", "{" + large, ResultUnclosedGroup},
        // Spaces after a space are written six bytes each: these two end on either side of
        // a full output block.
        {"unclosed spaces below a block", "{" + std::string(10859, ' '), ResultUnclosedGroup},
        {"unclosed spaces past a block", "{" + std::string(10860, ' '), ResultUnclosedGroup},
        {"bad hex small", "{a\\'zz}", ResultBadHexDigit},
        {"bad hex large", "{" + large + "\\'zz}", ResultBadHexDigit},
        {"end in control word small", "{a\\fi-", ResultEndOfFileInControlWord},
        {"end in control word large", "{" + large + "\\fi-", ResultEndOfFileInControlWord},
    };
}

/// A small tmpfs mounted for the test and filled to the last byte; unmounted on destruction.
class FullFileSystem {
public:
    explicit FullFileSystem(const std::string &path) : at(path) {
        if (::geteuid() != 0) {
            why = "mounting a file system needs root";
            return;
        }
        fs::create_directory(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") != 0) {
            why = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
            return;
        }
        mounted = true;
        std::FILE *filler = std::fopen((at + "/filler").c_str(), "wb");
        if (filler == nullptr) {
            why = "cannot fill the tmpfs";
            return;
        }
        std::setvbuf(filler, nullptr, _IONBF, 0);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        while (std::fputc('x', filler) != EOF) {
        }
        std::fclose(filler);
        full = true;
    }
    ~FullFileSystem() {
        if (mounted)
            ::umount2(at.c_str(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;
    /// Empty when the file system is there and full, else why not.
    const std::string &unavailable() const { return why; }
    std::string file(const std::string &name) const { return at + "/" + name; }

private:
    std::string at;
    std::string why;
    bool mounted = false;
    bool full = false;
};

TEST(WriteFailure, OutweighsEveryDocumentFault) {
    TempDir dir;
    const std::string input = dir.file("in.rtf");
    const std::string good = dir.file("out.txt");
    FullFileSystem disk(dir.file("disk"));
    const bool haveFull = robustness::exists("/dev/full");
    if (!haveFull && !disk.unavailable().empty())
        GTEST_SKIP() << "no /dev/full, and no full file system: " << disk.unavailable();
    if (!disk.unavailable().empty())
        std::printf("full file system skipped: %s\n", disk.unavailable().c_str());
    for (const WriteFailureRow &row : writeFailureRows()) {
        SCOPED_TRACE(row.name);
        robustness::writeFile(input, row.document);
        ASSERT_EQ(vintrel(input.c_str(), good.c_str()), row.codeOnGoodDisk);
        if (haveFull) {
            EXPECT_EQ(vintrel(input.c_str(), "/dev/full"), ResultOutputWriteFailed) << "/dev/full";
        }
        if (disk.unavailable().empty()) {
            const std::string output = disk.file("out.txt");
            EXPECT_EQ(vintrel(input.c_str(), output.c_str()), ResultOutputWriteFailed)
                << "full file system";
            fs::remove(output);
        }
    }
}
#endif

} // namespace
