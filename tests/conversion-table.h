// Tables of conversions: each row gives two tests named after the row, both checking the result
// code and every byte of the output: the row's input through the exported function, and its
// forms that go through the fast paths (see fastPathForms) through the converter in memory. Both
// run at every width of the byte scans the processor has.
#ifndef VINTREL_TESTS_CONVERSION_TABLE_H
#define VINTREL_TESTS_CONVERSION_TABLE_H

#include <string_view>
#include <vector>

#include "conversion.h"
#include "fuzz-common.h"
#include "scan-levels.h"
#include "vintrel.h"

namespace vtltest {

inline Conversion convert(std::string_view input) { return convertWith(&vintrel, input); }

inline void expectConversion(const ConversionCase &c) {
    atEveryScanLevel([&c] {
        const Conversion result = convert(c.input);
        EXPECT_EQ(result.code, c.code);
        ASSERT_TRUE(result.output.has_value()) << "no output file was created";
        EXPECT_EQ(*result.output, c.output);
    });
}

/// Converts every form of fastPathForms(c), each of which must give the row's result and output.
/// They are converted in memory, as the exported function converts files: there are many.
inline void expectFastPathConversions(const ConversionCase &c) {
    const std::vector<InputForm> forms = fastPathForms(c);
    atEveryScanLevel([&c, &forms] {
        for (const InputForm &form : forms) {
            SCOPED_TRACE(form.name);
            const vtl::fuzz::Conversion result = vtl::fuzz::convertInMemory(
                reinterpret_cast<const uint8_t *>(form.input.data()), form.input.size());
            EXPECT_EQ(result.result, c.code);
            // One message for the form, not the whole output again for every form.
            if (result.output != c.output) {
                ADD_FAILURE() << "output differs from the row's:\n  "
                              << testing::PrintToString(result.output);
                return;
            }
        }
    });
}

} // namespace vtltest

/// Declares the parameterised suite `Suite` over the vector of ConversionCase `rows`. `Suite`
/// names a class, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VINTREL_CONVERSION_SUITE(Suite, rows)                                                      \
    class Suite : public testing::TestWithParam<vtltest::ConversionCase> {};                       \
    TEST_P(Suite, Converts) { vtltest::expectConversion(GetParam()); }                             \
    TEST_P(Suite, ConvertsThroughFastPaths) { vtltest::expectFastPathConversions(GetParam()); }    \
    INSTANTIATE_TEST_SUITE_P(Rows, Suite, testing::ValuesIn(rows), vtltest::caseName)
// NOLINTEND(bugprone-macro-parentheses)

#endif
