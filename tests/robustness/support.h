// Helpers of the robustness tests: temporary files, the tags a printed character is preceded
// by, and the count of open file descriptors.
#ifndef VINTREL_TESTS_ROBUSTNESS_SUPPORT_H
#define VINTREL_TESTS_ROBUSTNESS_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace robustness {

/// A directory of its own under TMPDIR, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return dir; }
    std::string file(const std::string &name) const { return dir + "/" + name; }

private:
    std::string dir;
};

void writeFile(const std::string &path, const std::string &bytes);
/// The file's bytes, or nothing when it cannot be opened.
std::optional<std::string> readFile(const std::string &path);
bool exists(const std::string &path);

/// True when running under valgrind, which puts its own allocator in place of every other.
bool underValgrind();

/// The number of file descriptors this process has open.
int openDescriptorCount();

/// The tags written before the first character printed inside a group, for given formatting.
struct Tags {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int32_t indent = 0; ///< points, as written
    std::string align = "Left";
    int32_t size = 12; ///< points, as written
    std::string name = "Arial";
    std::string family = "sans-serif";
    uint32_t color = 0;

    std::string text() const;
};

/// The initial tags with bold on.
Tags boldTags();

/// Groups nested `depth` deep; the bold flag flips at every level, so that no two neighbouring
/// saved states are alike, starting with off at the outermost level.
std::string switchingNest(std::size_t depth);

/// A tag cut to what one formatted write can hold.
std::string bounded(const std::string &tag);

/// Where two outputs first differ, for a failure message.
std::string firstDifference(const std::string &got, const std::string &expected);

/// A case description turned into a test name: letters and digits, the rest underscores.
std::string testName(const char *description);

/// `text` repeated `count` times.
std::string repeat(const std::string &text, std::size_t count);

} // namespace robustness

#endif
