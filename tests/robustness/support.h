// Helpers of the robustness tests: the tags a printed character is preceded by, and the shared
// file helpers under the names these tests use.
#ifndef VINTREL_TESTS_ROBUSTNESS_SUPPORT_H
#define VINTREL_TESTS_ROBUSTNESS_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/files.h"
#include "support/tags.h"

namespace robustness {

// The file helpers every test program shares.
using vtltest::exists;
using vtltest::openDescriptorCount;
using vtltest::readFile;
using vtltest::TempDir;
using vtltest::writeFile;

/// True when running under valgrind, which puts its own allocator in place of every other.
bool underValgrind();

// The tags written before the first character printed inside a group, for given formatting.
using vtltest::bounded;
using vtltest::Tags;

/// The initial tags with bold on.
Tags boldTags();

/// Groups nested `depth` deep; the bold flag flips at every level, so that no two neighbouring
/// saved states are alike, starting with off at the outermost level.
std::string switchingNest(std::size_t depth);

/// Where two outputs first differ, for a failure message.
std::string firstDifference(const std::string &got, const std::string &expected);

/// A case description turned into a test name: letters and digits, the rest underscores.
std::string testName(const char *description);

/// `text` repeated `count` times.
std::string repeat(const std::string &text, std::size_t count);

} // namespace robustness

#endif
