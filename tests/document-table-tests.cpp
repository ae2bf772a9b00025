// The font table and the color table that a document declares, seen through the name and
// color tags that look them up.
#include <string>

#include "conversion-table.h"

namespace {

using namespace std::string_literals;
using vtltest::ConversionCase;
using vtltest::initialTags;

const std::string initial = initialTags();

// Catches names that lose or gain bytes, entries stored under the wrong number, later
// definitions that replace earlier ones, a pending entry that is not reset after a semicolon,
// and unterminated entries that are dropped instead of merged.
const std::vector<ConversionCase> fontRows = {
    {"two_fonts", R"({{\fonttbl{\f0\fmodern Courier;}{\f1\froman Times New Roman;}}.\f1 b})", 0,
     initialTags("\"Courier\",monospace") + ".{~F:Name=\"Times New Roman\",serif}b"},
    {"number_selects_entry", R"({{\fonttbl{\f3 Foo;}}.\f3 x})", 0,
     initial + ".{~F:Name=\"Foo\",sans-serif}x"},
    {"no_trimming", R"({{\fonttbl{\f2\fnil  Courier ;}}.\f2 x})", 0,
     initial + ".{~F:Name=\" Courier \",sans-serif}x"},
    {"entry_without_number_is_0_and_first_wins", R"({{\fonttbl{Foo;}{Bar;}}x})", 0,
     initialTags("\"Foo\",sans-serif") + "x"},
    {"repeated_number_discarded_and_pending_reset",
     R"({{\fonttbl{\f1\froman Foo;}{\f1\fmodern Bar;}{Baz;}}.\f1 x\f0 y})", 0,
     initialTags("\"Baz\",sans-serif") + ".{~F:Name=\"Foo\",serif}x{~F:Name=\"Baz\",sans-serif}y"},
    {"semicolon_right_after_words", R"({{\fonttbl{\f3\froman;}}.\f3 x})", 0,
     initial + ".{~F:Name=\"Arial\",serif}x"},
    {"name_takes_tab_newline_hex_and_quote",
     R"({{\fonttbl{\f1 A\tab\par\'41"B\'3B\f2 C;}}.\f1 x\f2 y})", 0,
     initial + ".{~F:Name=\"A\t\nA\"B\",sans-serif}x{~F:Name=\"C\",sans-serif}y"},
    {"zero_byte_in_name", "{{\\fonttbl{\\f1 AB\0CD;}{\\f2\\'00CD;}}.\\f1 x\\f2 y}"s, 0,
     initial + ".{~F:Name=\"AB\",sans-serif}x{~F:Name=\"\",sans-serif}y"},
    {"binary_data_in_name", R"({{\fonttbl{\f1 \bin2 {}X;}}.\f1 x})", 0,
     initial + ".{~F:Name=\"{}X\",sans-serif}x"},
    {"unterminated_entry_merges", R"({{\fonttbl{\f4\froman Foo}{\f5\fswiss Bar;}}.\f5 x\f4 y})", 0,
     initial + ".{~F:Name=\"FooBar\",sans-serif}x{~F:Name=\"Arial\",sans-serif}y"},
    {"family_word_outside_font_table", R"({\froman{\fonttbl{\f1 Foo;}}.\f1 x})", 0,
     initial + ".{~F:Name=\"Foo\",serif}x"},
    {"every_family",
     R"({{\fonttbl{\f1\fmodern a;}{\f2\fscript b;}{\f3\fdecor c;}{\f4\ftech d;}{\f5\fbidi e;})"
     R"({\f6\froman\fnil g;}}.\f1 1\f2 2\f3 3\f4 4\f5 5\f6 6})",
     0,
     initial + ".{~F:Name=\"a\",monospace}1{~F:Name=\"b\",cursive}2{~F:Name=\"c\",fantasy}3"
               "{~F:Name=\"d\",Symbol}4{~F:Name=\"e\",Mariam}5{~F:Name=\"g\",sans-serif}6"},
    {"negative_number", R"({{\fonttbl{\f-3 Neg;}}.\f-3 x})", 0,
     initial + ".{~F:Name=\"Neg\",sans-serif}x"},
    {"second_font_table_adds_entries",
     R"({{\fonttbl{\f1 A;}}{\fonttbl{\f1 B;}{\f2 C;}}.\f1 x\f2 y})", 0,
     initial + ".{~F:Name=\"A\",sans-serif}x{~F:Name=\"C\",sans-serif}y"},
    {"entry_stored_after_tag_writes_nothing", R"({.{\fonttbl{\f0 Foo;}}b})", 0, initial + ".b"},
};
VINTREL_CONVERSION_SUITE(FontTable, fontRows);

// Catches colors stored out of order, components clamped or masked to a byte, arithmetic that
// does not wrap in 32 bits, components that are reset at the wrong time, and lookups beyond
// the table that do not fall back to 0.
const std::vector<ConversionCase> colorRows = {
    {"declared_colors",
     R"({{\colortbl;\red255\green0\blue0;\red0\green128\blue255;}.\cf1 b\cf2 c})", 0,
     initial + ".{~F:Color=#FF0000}b{~F:Color=#0080FF}c"},
    {"component_given_twice_keeps_last", R"({{\colortbl\red1\red2;}x})", 0,
     initialTags("\"Arial\",sans-serif", "020000") + "x"},
    {"green_256_equals_red_1", R"({{\colortbl;\green256;\red1;}.\cf1 x\cf2 y})", 0,
     initial + ".{~F:Color=#010000}x{~F:Color=#010000}y"},
    {"negative_red", R"({{\colortbl;\red-1;}.\cf1 x})", 0, initial + ".{~F:Color=#FFFF0000}x"},
    {"red_256_has_seven_digits", R"({{\colortbl;\red256;}.\cf1 x})", 0,
     initial + ".{~F:Color=#1000000}x"},
    {"negative_blue_has_eight_digits", R"({{\colortbl;\blue-1;}.\cf1 x})", 0,
     initial + ".{~F:Color=#FFFFFFFF}x"},
    {"arithmetic_wraps", R"({{\colortbl;\red16777216\green5;}.\cf1 x})", 0,
     initial + ".{~F:Color=#000500}x"},
    {"clamped_component_then_wraps", R"({{\colortbl;\red99999999999;}.\cf1 x})", 0,
     initial + ".{~F:Color=#FFFF0000}x"},
    {"stray_bytes_ignored", R"({{\colortbl abc ;xyz\blue5 ;}.\cf1 x})", 0,
     initial + ".{~F:Color=#000005}x"},
    {"index_at_count_or_negative_is_0", R"({{\colortbl;\red255;}.\cf2 a\cf-1 b\cf1 c})", 0,
     initial + ".{~F:Color=#000000}a{~F:Color=#000000}b{~F:Color=#FF0000}c"},
    {"components_set_in_body_go_into_next_color", R"({\red18{\colortbl;}x})", 0,
     initialTags("\"Arial\",sans-serif", "120000") + "x"},
    {"second_color_table_continues_indices", R"({{\colortbl;}{\colortbl\blue7;}.\cf1 x})", 0,
     initial + ".{~F:Color=#000007}x"},
    {"hex_semicolon_stores_color", R"({{\colortbl\blue9\'3b}x})", 0,
     initialTags("\"Arial\",sans-serif", "000009") + "x"},
};
VINTREL_CONVERSION_SUITE(ColorTable, colorRows);

} // namespace
