// Control-word lookup and dispatch: which words match, the values they pass, the characters
// they stand for, \* and skipped destinations, and the non-breaking space.
#include <string>

#include "conversion-table.h"

namespace {

using namespace std::string_literals;
using vtltest::ConversionCase;
using vtltest::initialTags;

const std::string initial = initialTags();

// Catches lookups that match by prefix, ignore case, or read a trailing digit as part of the
// keyword.
const std::vector<ConversionCase> matchingRows = {
    {"case_and_whole_words_only", R"({.\B\Par\bold\qcx\ulnone x})", 0, initial + ".x"},
    {"digit_ends_the_keyword", R"({.{\private1 hidden}b})", 0, initial + ".hiddenb"},
    {"digit_ends_the_keyword_after_star", R"({.{\*\private1 hidden}b})", 0, initial + ".b"},
    {"unknown_words_and_symbols_give_nothing",
     R"({.a\lquote\rquote\bullet\endash\emdash\u233?\-\_\:b})", 0, initial + ".a?b"},
};
VINTREL_CONVERSION_SUITE(ControlWordMatching, matchingRows);

// Catches wrong defaults, a number used where the row always passes its default, and rows
// wired to the wrong property.
const std::vector<ConversionCase> valueRows = {
    {"b_b0_b1", R"({.\b a\b0 b\b1 c})", 0,
     initial + ".{~F:Bold=TRUE}a{~F:Bold=FALSE}b{~F:Bold=TRUE}c"},
    {"ul_and_i", R"({.\ul\i a\ul0\i0 b})", 0,
     initial + ".{~F:Italic=TRUE}{~F:Underline=TRUE}a{~F:Italic=FALSE}{~F:Underline=FALSE}b"},
    {"fs_alone_is_24", R"({.\fs30 a\fs b})", 0, initial + ".{~F:Size=15}a{~F:Size=12}b"},
    {"f_alone_is_font_1", R"({{\fonttbl{\f1 Foo;}}.\f x})", 0,
     initial + ".{~F:Name=\"Foo\",sans-serif}x"},
    {"red_alone_is_0", R"({{\colortbl\red255\red\green1;}x})", 0,
     initialTags("\"Arial\",sans-serif", "000100") + "x"},
    {"justification_passes_its_default", R"({.\qc7 a\qj0 b\ql3 c\qr2 d})", 0,
     initial + ".{~A:Center}a{~A:Justify}b{~A:Left}c{~A:Right}d"},
};
VINTREL_CONVERSION_SUITE(ControlWordValues, valueRows);

// Catches character words that print the wrong byte, print their number, or open and close
// groups.
const std::vector<ConversionCase> characterRows = {
    {"par5_is_one_newline", R"({.\par5 b})", 0, initial + ".\nb"},
    {"line_and_tab", R"({.a\line b\tab c})", 0, initial + ".a\nb\tc"},
    {"backslash_lf_cr_and_cr_lf", "{.a\\\nb\\\rc\\\r\nd}", 0, initial + ".a\nb\nc\nd"},
    {"backslash_zero_byte_is_ignored", "{.a\\\0b}"s, 0, initial + ".ab"},
    {"quotes_and_escaped_symbols", R"({.\ldblquote x\rdblquote \{\}\\\{})", 0,
     initial + R"(."x"{}\{)"},
};
VINTREL_CONVERSION_SUITE(ControlWordCharacters, characterRows);

// Catches a \* flag that is lost or kept too long, and destination or special words that still
// act inside a skipped destination (only \bin does).
const std::vector<ConversionCase> starRows = {
    {"unknown_group_writes_nothing", R"({.a{\*\foo text}b})", 0, initial + ".ab"},
    {"star_fonttbl_is_a_font_table", R"({{\*\fonttbl{\f0 Foo;}}x})", 0,
     initialTags("\"Foo\",sans-serif") + "x"},
    {"text_between_star_and_word", R"({.{\*x\foo y}z})", 0, initial + ".xz"},
    {"flag_survives_a_brace", R"({.\*{\foo x}y})", 0, initial + ".y"},
    {"known_word_clears_flag", R"({.\*\b\foo x})", 0, initial + ".{~F:Bold=TRUE}x"},
    {"star_inside_skip_sets_no_flag", R"({.{\info\*}\foo x})", 0, initial + ".x"},
    {"unknown_symbol_after_star_skips", R"({.\*\-x})", 0, initial + "."},
    {"destination_words_inside_skip", R"({{\*\foo{\fonttbl{\f0 Foo;}}}x})", 0, initial + "x"},
    {"hex_escape_inside_skip", R"({.{\*\foo \'zz}x})", 0, initial + ".x"},
    {"bin_acts_inside_skip", R"({.{\*\foo \bin3 }}}x}y})", 0, initial + ".y"},
    {"table_words_inside_skip", R"({.{\*\foo \trowd\cellx100}\intbl x\cell\row\pard y})", 0,
     initial + ".xy"},
};
VINTREL_CONVERSION_SUITE(ControlWordStar, starRows);

// Catches \~ going through character printing (tags, table flush) or into a font name, and
// character words that bypass the font table.
const std::vector<ConversionCase> destinationCharacterRows = {
    {"nbsp_in_body", R"({.a\~b})", 0, initial + ".a&nbsp;b"},
    {"nbsp_in_skipped_group", R"({.{\*\foo \~}b})", 0, initial + ".b"},
    {"nbsp_in_font_table_goes_to_output", R"({{\fonttbl{\f0 Fo\~o;}}x})", 0,
     "&nbsp;" + initialTags("\"Foo\",sans-serif") + "x"},
    {"tab_and_par_in_font_name", R"({{\fonttbl{\f0 A\tab B\par C;}}x})", 0,
     initialTags("\"A\tB\nC\",sans-serif") + "x"},
};
VINTREL_CONVERSION_SUITE(ControlWordDestinations, destinationCharacterRows);

} // namespace
