// Helpers shared by the test programs: one conversion of an in-memory document through the
// exported function, and the forms of a table row's input that take the fast paths. The file
// helpers come with them.
#ifndef VINTREL_TESTS_CONVERSION_H
#define VINTREL_TESTS_CONVERSION_H

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace vtltest {

/// The exported function's signature, so that the shared-library test can pass what dlsym found.
using ConvertFunction = int (*)(const char *inputPath, const char *outputPath);

/// What one call left behind: its result and the output file, if one exists afterwards.
struct Conversion {
    int code = -1;
    std::optional<std::string> output;
};

/// Writes `input` to a temporary file, converts it with `fn` into a second temporary file and
/// returns the result and that file's bytes, both through the file helpers' text mode.
Conversion convertWith(ConvertFunction fn, std::string_view input);

/// One row of a table of conversions: the input bytes, the expected result and output.
struct ConversionCase {
    const char *name;
    std::string input;
    int code;
    std::string output;
};

/// The size of the blocks the reader takes from its input, and of those the writer hands to the
/// output file.
constexpr std::size_t inputBlock = 64 * 1024;
constexpr std::size_t outputBlock = 64 * 1024;

/// An input that must convert as a row's input does, and what it was made for.
struct InputForm {
    std::string name;
    std::string input;
};

/// Forms of a row's input that take the reader's and the writer's fast paths where the short
/// input itself does not, each with the row's result and output: the input followed by a long
/// skipped group, so that a full window of bytes follows every control word; and the input
/// behind a skipped group of padding that puts the input-block boundary at each of its bytes,
/// and at distances before it around the window a word is read in. A skipped group at the top
/// level leaves the reader's state as it found it; none follows an input whose result depends
/// on where the input ends.
std::vector<InputForm> fastPathForms(const ConversionCase &c);

std::ostream &operator<<(std::ostream &os, const ConversionCase &c);
std::string caseName(const testing::TestParamInfo<ConversionCase> &info);

/// The plain tags (see plain-tags.h) with the given values: `name` is the name tag's quoted name
/// and family, `color` the six (or more) hexadecimal digits of the color tag.
std::string initialTags(std::string_view name = "\"Arial\",sans-serif",
                        std::string_view color = "000000");

} // namespace vtltest

#endif
