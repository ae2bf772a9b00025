// Helpers shared by the test programs: one conversion of an in-memory document through the
// exported function, and the rows of conversion tables. The file helpers and the formatting
// tags come with them.
#ifndef VINTREL_TESTS_CONVERSION_H
#define VINTREL_TESTS_CONVERSION_H

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/tags.h"

namespace vtltest {

/// The exported function's signature, so that the shared-library test can pass what dlsym found.
using ConvertFunction = int (*)(const char *inputPath, const char *outputPath);

/// What one call left behind: its result and the output file, if one exists afterwards.
struct Conversion {
    int code = -1;
    std::optional<std::string> output;
};

/// Writes `input` to a temporary file, converts it with `fn` into a second temporary file and
/// returns the result and that file's bytes. Binary-safe in both directions.
Conversion convertWith(ConvertFunction fn, std::string_view input);

/// One row of a table of conversions: the input bytes, the expected result and output.
struct ConversionCase {
    const char *name;
    std::string input;
    int code;
    std::string output;
};

std::ostream &operator<<(std::ostream &os, const ConversionCase &c);
std::string caseName(const testing::TestParamInfo<ConversionCase> &info);

} // namespace vtltest

#endif
