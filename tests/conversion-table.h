// Tables of conversions run through the exported function: each row is one test named after
// the row, checking the result code and every byte of the output.
#ifndef VINTREL_TESTS_CONVERSION_TABLE_H
#define VINTREL_TESTS_CONVERSION_TABLE_H

#include <string_view>

#include "conversion.h"
#include "vintrel.h"

namespace vtltest {

inline Conversion convert(std::string_view input) { return convertWith(&vintrel, input); }

inline void expectConversion(const ConversionCase &c) {
    const Conversion result = convert(c.input);
    EXPECT_EQ(result.code, c.code);
    ASSERT_TRUE(result.output.has_value()) << "no output file was created";
    EXPECT_EQ(*result.output, c.output);
}

} // namespace vtltest

/// Declares the parameterised suite `Suite` over the vector of ConversionCase `rows`. `Suite`
/// names a class, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VINTREL_CONVERSION_SUITE(Suite, rows)                                                      \
    class Suite : public testing::TestWithParam<vtltest::ConversionCase> {};                       \
    TEST_P(Suite, Converts) { vtltest::expectConversion(GetParam()); }                             \
    INSTANTIATE_TEST_SUITE_P(Rows, Suite, testing::ValuesIn(rows), vtltest::caseName)
// NOLINTEND(bugprone-macro-parentheses)

#endif
