// Character printing and the formatting tags written before characters: the space rule, the
// zero byte, the full set at the first character in a group, and the net change afterwards.
#include <string>

#include "conversion-table.h"

namespace {

using namespace std::string_literals;
using vtltest::ConversionCase;
using vtltest::initialTags;

const std::string initial = initialTags();

// Two whole documents, from the header to the last brace, with every output byte worked out by
// hand: a font, a size and bold switched off; then every tag with a font and a color table.
const std::vector<ConversionCase> wholeDocumentRows = {
    {"bold_font_and_size", R"({\rtf1{\fonttbl{\f0\fswiss Arial;}}\f0\fs20\b Hi\b0 !\par})", 0,
     "{~F:Bold=TRUE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}{~F:Size=10}"
     "{~F:Name=\"Arial\",sans-serif}{~F:Color=#000000}Hi{~F:Bold=FALSE}!\n"},
    {"every_tag_with_fonts_and_colors",
     R"({\rtf1{\fonttbl{\f0\froman Times;}{\f1\fswiss Arial;}}{\colortbl;\red255\green0\blue0;})"
     R"(\qc\fi720\f1\fs21\cf1\i Hi\i0 !})",
     0,
     "{~F:Bold=FALSE}{~F:Italic=TRUE}{~F:Underline=FALSE}{~A:Indent=48}{~A:Center}{~F:Size=10}"
     "{~F:Name=\"Arial\",sans-serif}{~F:Color=#FF0000}Hi{~F:Italic=FALSE}!"},
};
VINTREL_CONVERSION_SUITE(FormatTagWholeDocuments, wholeDocumentRows);

// Catches a repeated space not turned into "&nbsp;", and a previous character that is updated
// by text that was never printed, or not updated by the zero byte or ignored by \~.
const std::vector<ConversionCase> printingRows = {
    {"repeated_spaces", R"({.a  b   c d})", 0, initial + ".a &nbsp;b &nbsp;&nbsp;c d"},
    {"space_after_newline_is_plain", R"({.a \par  b})", 0, initial + ".a \n b"},
    {"font_table_text_leaves_previous_character", R"({.a {\fonttbl  ;} b})", 0,
     initial + ".a &nbsp;b"},
    {"nbsp_leaves_previous_character", R"({.a \~ b})", 0, initial + ".a &nbsp;&nbsp;b"},
    {"zero_byte_writes_pending_tags", R"({.\b\'00a})", 0, initial + ".{~F:Bold=TRUE}a"},
    {"zero_byte_resets_previous_character", R"({. \'00 })", 0, initial + ".  "},
    {"raw_zero_byte_prints_nothing", "{.a\0b}"s, 0, initial + ".ab"},
};
VINTREL_CONVERSION_SUITE(Printing, printingRows);

// Catches tags written outside every group, the full set repeated or missing, tags compared by
// text instead of value, tags out of row order, wrong rounding of indent and size, and tags
// for fields that have none.
const std::vector<ConversionCase> changeRows = {
    {"first_character_outside_groups", R"(a{\b b}{c})", 0, "a{~F:Bold=TRUE}b{~F:Bold=FALSE}c"},
    {"characters_after_outermost_group", R"({a}\b b)", 0, initial + "ab"},
    {"change_undone_before_next_character", R"({.{\b}b})", 0, initial + ".b"},
    {"row_order_not_input_order", R"({.\cf1\b b})", 0,
     initial + ".{~F:Bold=TRUE}{~F:Color=#000000}b"},
    {"every_row_at_once", R"({.\cf1\fs30\f2\qr\fi30\ul\i\b b})", 0,
     initial + ".{~F:Bold=TRUE}{~F:Italic=TRUE}{~F:Underline=TRUE}{~A:Indent=2}{~A:Right}"
               "{~F:Size=15}{~F:Name=\"Arial\",sans-serif}{~F:Color=#000000}b"},
    {"compared_by_value_not_text", R"({{\fonttbl{\f1 X;}{\f2 X;}}.\f1 a\f2 b\fs20 c\fs21 d})", 0,
     initial + ".{~F:Name=\"X\",sans-serif}a{~F:Name=\"X\",sans-serif}b{~F:Size=10}c"
               "{~F:Size=10}d"},
    {"fields_without_tags", R"({.a\li100\ri100\intbl\cb2 b})", 0, initial + ".ab"},
    {"indent_divides_toward_zero", R"({.\fi14 a\fi15 b\fi-14 c\fi-15 d\fi-16 e})", 0,
     initial + ".{~A:Indent=0}a{~A:Indent=1}b{~A:Indent=0}c{~A:Indent=-1}d{~A:Indent=-1}e"},
    {"size_divides_toward_zero", R"({.\fs21 a\fs1 b\fs-3 c})", 0,
     initial + ".{~F:Size=10}a{~F:Size=0}b{~F:Size=-1}c"},
    {"every_justification", R"({.\qj a\qr b\ql c\qc d})", 0,
     initial + ".{~A:Justify}a{~A:Right}b{~A:Left}c{~A:Center}d"},
    {"nbsp_carries_no_tags", R"({.a\b\~c})", 0, initial + ".a&nbsp;{~F:Bold=TRUE}c"},
    {"nbsp_before_first_character", R"({\~a})", 0, "&nbsp;" + initial + "a"},
};
VINTREL_CONVERSION_SUITE(FormatTagChanges, changeRows);

// Catches a font tag that is not cut at 1023 characters, or cut too early: the tag is
// {~F:Name=" (10 characters), the name, then ",sans-serif} (13 characters).
std::string longNameDocument(std::size_t length) {
    return R"({{\fonttbl{\f1 )" + std::string(length, 'N') + R"(;}}.\f1 x})";
}

const std::vector<ConversionCase> longNameRows = {
    {"tag_of_1023_characters_is_whole", longNameDocument(1000), 0,
     initial + ".{~F:Name=\"" + std::string(1000, 'N') + "\",sans-serif}x"},
    {"tag_of_1024_characters_loses_its_brace", longNameDocument(1001), 0,
     initial + ".{~F:Name=\"" + std::string(1001, 'N') + "\",sans-serifx"},
    {"long_name_cut_at_1023_characters", longNameDocument(2000), 0,
     initial + ".{~F:Name=\"" + std::string(1013, 'N') + "x"},
};
VINTREL_CONVERSION_SUITE(FormatTagLongName, longNameRows);

// A tag written again is the text it has now, not the one it had before: catches a font or a
// color tag repeated from before its table entry was stored, and sizes that take one another's
// text when more of them are in use than a document usually has.
std::string manySizesDocument() {
    std::string document = "{.";
    for (int round = 0; round < 2; ++round)
        for (int size = 2; size <= 80; size += 2)
            document += "\\fs" + std::to_string(size) + " x";
    return document + "}";
}

std::string manySizesOutput() {
    std::string output = initial + ".";
    for (int round = 0; round < 2; ++round)
        for (int size = 2; size <= 80; size += 2)
            output += "{~F:Size=" + std::to_string(size / 2) + "}x";
    return output;
}

const std::vector<ConversionCase> repeatedRows = {
    {"font_stored_after_its_first_tag",
     R"({{\fonttbl{\f1 X;}}.\f2 a\f1 b{\fonttbl{\f2\froman Y;}}\f2 c\f1 d\f2 e})", 0,
     initial + ".{~F:Name=\"Arial\",sans-serif}a{~F:Name=\"X\",sans-serif}b"
               "{~F:Name=\"Y\",serif}c{~F:Name=\"X\",sans-serif}d{~F:Name=\"Y\",serif}e"},
    {"color_stored_after_its_first_tag",
     R"({.\cf2 a\cf0 b{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}\cf2 c\cf1 d\cf2 e})",
     0,
     initial + ".{~F:Color=#000000}a{~F:Color=#000000}b{~F:Color=#0000FF}c{~F:Color=#FF0000}d"
               "{~F:Color=#0000FF}e"},
    {"many_sizes_twice", manySizesDocument(), 0, manySizesOutput()},
};
VINTREL_CONVERSION_SUITE(FormatTagRepeated, repeatedRows);

} // namespace
