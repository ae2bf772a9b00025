// The main loop: groups, control-word parameters, line ends, hexadecimal escapes, binary data
// and skipped destinations, seen through the bytes each input produces.
#include <string>

#include "conversion-table.h"

namespace {

using namespace std::string_literals;
using vtltest::ConversionCase;

const std::string initial = vtltest::initialTags();

// Catches miscounted groups and wrong codes for truncated input; output so far must stay.
const std::vector<ConversionCase> groupRows = {
    {"empty_input", "", 0, ""},
    {"empty_group", "{}", 0, ""},
    {"lone_close", "}", 1, ""},
    {"lone_open", "{", 3, ""},
    {"second_close", "{}}", 1, ""},
    {"close_keeps_earlier_output", "{a}}b", 1, initial + "a"},
    {"lone_backslash_at_end", R"({a\)", 7, initial + "a"},
    {"minus_at_end", R"({a\fi-)", 7, initial + "a"},
};
VINTREL_CONVERSION_SUITE(ScannerGroups, groupRows);

// Catches parameters read wrongly: the minus sign, the delimiting space, the byte after the
// digits, the sticky last number used by \bin, and words or numbers too long for the buffers.
const std::vector<ConversionCase> parameterRows = {
    {"minus_without_digit_is_dropped", R"({.\fi100 a\fi-x})", 0,
     initial + ".{~A:Indent=6}a{~A:Indent=0}x"},
    {"space_after_dropped_minus_is_delimiter", R"({.\fi100 a\fi- x})", 0,
     initial + ".{~A:Indent=6}a{~A:Indent=0}x"},
    {"one_space_delimits", R"({.\fs20 x})", 0, initial + ".{~F:Size=10}x"},
    {"second_space_is_text", R"({.\fs20  x})", 0, initial + ".{~F:Size=10} x"},
    {"byte_after_digits_is_text", R"({.\fs20x})", 0, initial + ".{~F:Size=10}x"},
    {"negative_parameter", R"({.\fi-360 x})", 0, initial + ".{~A:Indent=-24}x"},
    {"word_without_digits_keeps_last_number", R"({.\fs20\b\bin {}{}{}{}{}{}{}{}{}{}})", 0,
     initial + ".{~F:Bold=TRUE}{~F:Size=10}{}{}{}{}{}{}{}{}{}{}"},
    {"unknown_word_number_kept_for_bin", R"({.\upr3\rtlch\bin }}}})", 0, initial + ".}}}"},
    {"last_number_of_a_run_kept_for_bin", R"({.\rtlch\upr20\insrsid3\ltrch x\bin }}}})", 0,
     initial + ".x}}}"},
    {"negative_unknown_number_kept_for_bin", R"({.\upr3\upr-1\bin }}})", 1, initial + "."},
    {"unknown_number_after_known_one_kept_for_bin", R"({.\fs20\upr3\bin }}}})", 0,
     initial + ".{~F:Size=10}}}}"},
    // The number read with a run of words, \bin in the next input block, and almost a whole
    // block after it: the next block read overwrites the bytes where the number stood.
    {"number_kept_for_bin_across_input_blocks",
     "{.\\rtlch\\upr3\\ltrch " + std::string(200, 'x') + "\\bin }}}" + std::string(65143, 'y') +
         "}",
     0, initial + "." + std::string(200, 'x') + "}}}" + std::string(65143, 'y')},
    {"digit_is_control_symbol", R"({.\1 x})", 0, initial + ". x"},
    {"last_number_starts_at_zero", R"({.\bin x})", 0, initial + ".x"},
    {"word_over_31_letters_is_consumed", "{.\\" + std::string(40, 'a') + " x}", 0, initial + ".x"},
    {"word_of_32_letters_is_not_b", "{.\\" + std::string(32, 'b') + " x}", 0, initial + ".x"},
    {"over_long_word_after_star_skips", "{.{\\*\\" + std::string(32, 'b') + " y}z}", 0,
     initial + ".z"},
    {"over_long_word_sets_last_number", "{.\\" + std::string(40, 'a') + "3\\bin }}}}", 0,
     initial + ".}}}"},
    {"over_19_digits_clamped", R"({.\fs9999999999999999999999999 x})", 0,
     initial + ".{~F:Size=1073741823}x"},
    {"leading_zeros_beyond_19_digits", R"({.\fs000000000000000000000000030 x})", 0,
     initial + ".{~F:Size=15}x"},
    {"int32_limits_clamped", R"({.\fs2147483648 a\fs-2147483649 b\fs-2147483648 c\fs2147483647 d})",
     0, initial + ".{~F:Size=1073741823}a{~F:Size=-1073741824}bc{~F:Size=1073741823}d"},
    {"clamped_not_wrapped_before_byte_cut", R"({.\b4294967296 x})", 0,
     initial + ".{~F:Bold=TRUE}x"},
    {"clamped_negative_indent", R"({.\fi-99999999999 x})", 0, initial + ".{~A:Indent=-143165576}x"},
};
VINTREL_CONVERSION_SUITE(ScannerParameters, parameterRows);

// Catches line ends printed as text, or dropped from binary data.
const std::vector<ConversionCase> lineEndRows = {
    {"lf_and_cr_dropped", "{.a\nb\rc\r\n}", 0, initial + ".abc"},
    {"lf_and_cr_kept_in_binary_data", "{.\\bin2 \r\n}", 0, initial + ".\r\n"},
};
VINTREL_CONVERSION_SUITE(ScannerLineEnds, lineEndRows);

// Catches wrong digit values, accepted non-digits, and escapes that leak their state into a
// later escape (each \' starts from nothing).
const std::vector<ConversionCase> hexRows = {
    {"lower_and_upper_case", R"({.\'e9\'E9})", 0, initial + ".\xe9\xe9"},
    {"bad_lower_digit", R"({.\'4g})", 4, initial + "."},
    {"bad_upper_digit", R"({.\'4G})", 4, initial + "."},
    {"space_is_not_a_digit", R"({.\' 4})", 4, initial + "."},
    {"lf_between_digits_skipped", "{.\\'4\n1}", 0, initial + ".A"},
    {"control_word_between_digits_acts", R"({.\'4\b 1})", 0, initial + ".{~F:Bold=TRUE}A"},
    {"group_between_digits", R"({.\'4{x}1})", 0, initial + ".xA"},
    {"interrupted_escape_does_not_leak", R"({.{\'4}x\'41})", 0, initial + ".xA"},
    {"fresh_escape_inside_pending_one", R"({.\'4\'41})", 0, initial + ".A"},
    {"complete_escape_in_group_resets_pending_one", R"({.\'4{\'41}2y})", 4, initial + ".A"},
    {"single_digit_does_not_complete_old_escape", R"({.{\'4}\'1})", 0, initial + "."},
    // An escape in running text acts as anywhere else: it ends a pending \*, and its byte counts
    // for a repeated space.
    {"escape_in_text_ends_star", R"({.{\*a\'41\foo b}c})", 0, initial + ".aAbc"},
    {"escaped_space_after_space", R"({.a \'20b})", 0, initial + ".a &nbsp;b"},
    {"escaped_zero_ends_space_run", R"({.a \'00 b})", 0, initial + ".a  b"},
};
VINTREL_CONVERSION_SUITE(ScannerHex, hexRows);

// Catches binary data that is scanned as syntax, a count that is off by one, and a \bin
// without data bytes that still swallows the next byte.
const std::vector<ConversionCase> binaryRows = {
    {"braces_and_backslash_are_data", R"({.\bin3 {\}x})", 0, initial + R"(.{\}x)"},
    {"byte_after_data_scanned_normally", R"({.\bin1 {{x}})", 0, initial + ".{x"},
    {"data_ends_pending_escape_state", R"({.\'4\bin1 x1})", 0, initial + ".x1"},
    {"input_ends_inside_data", R"({.\bin5 ab)", 3, initial + ".ab"},
    {"bin0_makes_no_data", R"({.\bin0 })", 0, initial + "."},
    {"negative_count_makes_no_data", R"({.\bin-5 })", 0, initial + "."},
    {"bin0_keeps_pending_escape", R"({.\'4\bin0 1})", 0, initial + ".A"},
};
VINTREL_CONVERSION_SUITE(ScannerBinary, binaryRows);

// Catches a skipped destination that ends at the first closing brace instead of its own.
const std::vector<ConversionCase> skipRows = {
    {"skipped_up_to_matching_brace", R"({.{\info Foo {\b x} bar}b})", 0, initial + ".b"},
};
VINTREL_CONVERSION_SUITE(ScannerSkip, skipRows);

// Catches recursion or per-group costs that break on very deep nesting, on the way in, on the
// way out and when the input ends with every group still open.
std::string alternatingGroups(int pairs) {
    std::string s;
    for (int i = 0; i < pairs; ++i)
        s += R"({\b{\b0)";
    return s;
}

TEST(ScannerDepth, HundredThousandNestedGroups) {
    const std::string input = std::string(100000, '{') + "x" + std::string(100000, '}');
    const auto result = vtltest::convert(input);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, initial + "x");
}

TEST(ScannerDepth, HundredThousandDifferentGroups) {
    const std::string input = alternatingGroups(50000) + "x" + std::string(100000, '}');
    const auto result = vtltest::convert(input);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, initial + "x");
}

TEST(ScannerDepth, HundredThousandGroupsLeftOpen) {
    const auto result = vtltest::convert(alternatingGroups(50000));
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.output, "");
}

} // namespace
