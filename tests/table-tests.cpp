// Tables: how rows, cell definitions and cell texts are collected, laid out with column and
// row spans, routed into cells, and written ahead of the first character after the table or at
// the end of the input.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "conversion-table.h"
#include "writer/table-collector.h"

namespace {

using vtltest::ConversionCase;

// Every document below prints "." first, so the full set of initial tags comes before it and
// the table markup carries no tags of its own unless a row sets formatting.
const std::string start = vtltest::initialTags() + ".";

// A table of two rows worked out by hand cell by cell: a merge, a column span and an empty
// text used up by a continuation cell.
const std::vector<ConversionCase> mergeAndColumnSpanRows = {
    {"merge_and_column_span",
     "{.\\trowd\\clvmgf\\cellx300\\cellx600\\cellx900\\intbl A\\cell B\\cell C\\cell\\row\n"
     "\\trowd\\clvmrg\\cellx300\\cellx900\\intbl \\cell D\\cell\\row\n"
     "\\pard E}",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;2}A{~T:Cell=;;}B{~T:Cell=;;}C"
             "{~T:Row=WHITE}{~T:Cell=;2;}D{~T:End}E"},
};
VINTREL_CONVERSION_SUITE(TableMergeAndColumnSpan, mergeAndColumnSpanRows);

// Catches wrong row spans (counts that leak across merges or rows, plain cells that break a
// count, continuations that write), wrong column spans (unsorted or unsigned boundaries, rows
// shorter than the table), and texts paired with the wrong cells.
const std::vector<ConversionCase> spanRows = {
    {"merge_over_three_rows",
     R"({.\trowd\clvmgf\cellx100\cellx200\intbl a\cell b\cell\row)"
     R"(\trowd\clvmrg\cellx100\cellx200\intbl c\cell d\cell\row)"
     R"(\trowd\clvmrg\cellx100\cellx200\intbl e\cell f\cell\row\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;3}a{~T:Cell=;;}b{~T:Row=WHITE}{~T:Cell=;;}d"
             "{~T:Row=WHITE}{~T:Cell=;;}f{~T:End}x"},
    {"two_merges_stacked",
     R"({.\trowd\clvmgf\cellx100\intbl a\cell\row\trowd\clvmrg\cellx100\intbl b\cell\row)"
     R"(\trowd\clvmgf\cellx100\intbl c\cell\row\trowd\clvmrg\cellx100\intbl d\cell\row\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;2}a{~T:Row=WHITE}{~T:Row=WHITE}{~T:Cell=;;2}c"
             "{~T:Row=WHITE}{~T:End}x"},
    {"plain_cell_inside_merge",
     R"({.\trowd\clvmgf\cellx100\intbl a\cell\row\trowd\cellx100\intbl b\cell\row)"
     R"(\trowd\clvmrg\cellx100\intbl c\cell\row\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;2}a{~T:Row=WHITE}{~T:Cell=;;}b{~T:Row=WHITE}"
             "{~T:End}x"},
    {"continuation_without_first_and_first_without_continuation",
     R"({.\trowd\cellx100\clvmgf\cellx200\intbl a\cell b\cell\row)"
     R"(\trowd\clvmrg\cellx100\cellx200\intbl c\cell d\cell\row\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Cell=;;}b{~T:Row=WHITE}{~T:Cell=;;}d"
             "{~T:End}x"},
    {"both_flags_count_as_continuation",
     R"({.\trowd\clvmgf\cellx100\intbl a\cell\row\trowd\clvmgf\clvmrg\cellx100\intbl b\cell)"
     R"(\row\pard x})",
     0, start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;2}a{~T:Row=WHITE}{~T:End}x"},
    {"column_and_row_span_together",
     R"({.\trowd\clvmgf\cellx200\intbl a\cell\row\trowd\cellx100\clvmrg\cellx200\intbl b\cell)"
     R"( c\cell\row\pard x})",
     0, start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;2;2}a{~T:Row=WHITE}{~T:Cell=;;}b{~T:End}x"},
    {"boundaries_that_do_not_rise", R"({.\trowd\cellx500\cellx300\intbl a\cell b\cell\row\pard x})",
     0, start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;2;}a{~T:Cell=;;}b{~T:End}x"},
    {"negative_boundaries_sort_first",
     R"({.\trowd\cellx100\intbl a\cell\row\trowd\cellx-100\cellx100\intbl b\cell c\cell\row)"
     R"(\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;2;}a{~T:Row=WHITE}{~T:Cell=;;}b{~T:Cell=;;}c"
             "{~T:End}x"},
    {"row_shorter_than_table",
     R"({.\trowd\cellx100\cellx200\cellx300\intbl a\cell b\cell c\cell\row)"
     R"(\trowd\cellx100\cellx200\intbl d\cell e\cell\row\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Cell=;;}b{~T:Cell=;;}c{~T:Row=WHITE}"
             "{~T:Cell=;;}d{~T:Cell=;;}e{~T:End}x"},
    {"first_cell_on_second_boundary",
     R"({.\trowd\cellx100\cellx200\intbl a\cell b\cell\row\trowd\cellx200\intbl c\cell\row)"
     R"(\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Cell=;;}b{~T:Row=WHITE}{~T:Cell=;2;}c"
             "{~T:End}x"},
    {"two_digit_span_and_cells_without_text",
     R"({.\trowd\cellx10\cellx20\cellx30\cellx40\cellx50\cellx60\cellx70\cellx80\cellx90)"
     R"(\cellx100\cellx110\cellx120\intbl a\cell\row\trowd\cellx120\intbl b\cell\row\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Cell=;;}{~T:Cell=;;}{~T:Cell=;;}"
             "{~T:Cell=;;}{~T:Cell=;;}{~T:Cell=;;}{~T:Cell=;;}{~T:Cell=;;}{~T:Cell=;;}"
             "{~T:Cell=;;}{~T:Cell=;;}{~T:Row=WHITE}{~T:Cell=;12;}b{~T:End}x"},
    {"more_texts_than_cells_and_fewer",
     R"({.\trowd\cellx100\intbl a\cell b\cell\row\trowd\cellx100\cellx200\intbl c\cell\row)"
     R"(\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Row=WHITE}{~T:Cell=;;}c{~T:Cell=;;}"
             "{~T:End}x"},
    {"row_without_cells", R"({.\trowd\intbl a\cell\row\trowd\cellx100\intbl b\cell\row\pard x})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Row=WHITE}{~T:Cell=;;}b{~T:End}x"},
};
VINTREL_CONVERSION_SUITE(TableSpans, spanRows);

// Catches duplicated boundaries, flags that carry to the next cell or survive \trowd, rows
// that do not repeat the previous definitions, texts lost between rows, data that survives a
// build, and merge words that change anything.
const std::vector<ConversionCase> collectionRows = {
    {"repeated_boundary_in_a_row",
     R"({.\trowd\cellx100\cellx100\cellx200\intbl a\cell b\cell c\cell\row\pard x})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Cell=;2;}b{~T:Cell=;;}c{~T:End}x"},
    {"boundary_from_earlier_row",
     R"({.\trowd\cellx100\intbl a\cell\row\trowd\cellx100\cellx200\intbl b\cell c\cell\row)"
     R"(\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Row=WHITE}{~T:Cell=;;}b{~T:Cell=;;}c"
             "{~T:End}x"},
    {"cellx_alone_is_boundary_1",
     R"({.\trowd\cellx\intbl a\cell\row\trowd\cellx0\cellx2\intbl b\cell c\cell\row\pard x})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;2;}a{~T:Row=WHITE}{~T:Cell=;;}b{~T:Cell=;2;}c"
             "{~T:End}x"},
    {"flags_do_not_carry_to_next_cell",
     R"({.\trowd\clvmgf\cellx100\cellx200\intbl a\cell b\cell\row)"
     R"(\trowd\clvmrg\cellx100\cellx200\intbl c\cell d\cell\row\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;2}a{~T:Cell=;;}b{~T:Row=WHITE}{~T:Cell=;;}d"
             "{~T:End}x"},
    {"pending_flag_cleared_by_trowd",
     R"({.\trowd\clvmgf\cellx100\clvmrg\intbl a\cell\row\trowd\cellx100\intbl b\cell\row)"
     R"(\pard x})",
     0, start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Row=WHITE}{~T:Cell=;;}b{~T:End}x"},
    {"rows_without_trowd_repeat_definitions_and_pending_flag",
     R"({.\trowd\clvmgf\cellx100\cellx200\intbl a\cell b\cell\row\clvmrg\intbl c\cell d\cell)"
     R"(\row\cellx100\intbl e\cell f\cell g\cell\row\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Cell=;;}b{~T:Row=WHITE}{~T:Cell=;;2}c"
             "{~T:Cell=;;}d{~T:Row=WHITE}{~T:Cell=;;}e{~T:Cell=;;}f{~T:End}x"},
    {"cells_between_rows_start_next_row",
     R"({.\trowd\cellx100\intbl a\cell\row\intbl b\cell\trowd\cellx100\cellx200\intbl c\cell)"
     R"(\row\pard x})",
     0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Row=WHITE}{~T:Cell=;;}b{~T:Cell=;;}c"
             "{~T:End}x"},
    {"text_after_last_cell_begins_next_cell",
     R"({.\trowd\cellx100\intbl a\cell b\row\intbl c\cell\row\pard x})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Row=WHITE}{~T:Cell=;;}bc{~T:End}x"},
    {"cellx_before_trowd_is_kept", R"({.\cellx50 a\trowd\cellx100\intbl b\cell\row\pard x})", 0,
     start + "a{~T:Open}{~T:Row=WHITE}{~T:Cell=;2;}b{~T:End}x"},
    {"cells_ended_while_inactive_have_empty_texts",
     R"({.\cell\intbl a\cell\trowd\cellx100\cellx200\cellx300\intbl b\cell\row\pard x})", 0,
     start + "a{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}{~T:Cell=;;}{~T:Cell=;;}b{~T:End}x"},
    {"no_row_ended_drops_everything",
     R"({.\trowd\cellx100\intbl a\cell\pard x\trowd\cellx200\intbl b\cell\row\pard y})", 0,
     start + "x{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}b{~T:End}y"},
    {"no_cellx_writes_nothing", R"({.\trowd\intbl a\cell\row\pard x})", 0, start + "x"},
    {"row_after_build_has_no_cells",
     R"({.\trowd\cellx100\intbl a\cell\row\pard x\row\trowd\cellx100\intbl b\cell\row\pard y})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:End}x{~T:Open}{~T:Row=WHITE}"
             "{~T:Row=WHITE}{~T:Cell=;;}b{~T:End}y"},
    {"intbl_passes_its_default", R"({.\trowd\cellx5\intbl0 a\cell\row\pard b})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:End}b"},
    {"horizontal_merge_and_last_row_words_change_nothing",
     R"({.\trowd\lastrow\clmgf\cellx100\clmrg\cellx200\intbl a\cell b\cell\row\pard x})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Cell=;;}b{~T:End}x"},
};
VINTREL_CONVERSION_SUITE(TableCollection, collectionRows);

// Catches tags or "&nbsp;" that escape the cell, a table written after the tags of the next
// character, the space rule broken at the table's edge, in-table state not restored by a
// group, and markup that is cut or routed like ordinary text.
std::string longCellDocument(bool textAfter) {
    return R"({.\trowd\cellx100\intbl )" + std::string(1500, 'a') + R"(\cell\row)" +
           (textAfter ? R"(\pard x})" : "}");
}

std::string longFontNameInCell() {
    return R"({.{\fonttbl{\f1 )" + std::string(2000, 'M') +
           R"(;}}\trowd\cellx100\intbl{\f1 a}\cell\row\pard x})";
}

const std::vector<ConversionCase> routingRows = {
    {"tags_in_cell_and_after_table", R"({.\trowd\cellx100\intbl\b a\cell\row\pard\i x})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}{~F:Bold=TRUE}a{~T:End}{~F:Italic=TRUE}x"},
    {"nbsp_and_spaces_in_cell", R"({.\trowd\cellx100\intbl a\~  b\cell\row\pard x})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a&nbsp; &nbsp;b{~T:End}x"},
    {"nbsp_outside_table_goes_ahead", R"({.\trowd\cellx100\intbl a\cell\row\pard\~x})", 0,
     start + "&nbsp;{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:End}x"},
    {"space_rule_across_table_edge", R"({.\trowd\cellx100\intbl a \cell\row\pard  b})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a {~T:End}&nbsp;b"},
    {"zero_byte_writes_table_and_tags", R"({.\trowd\cellx100\intbl a\cell\row\pard\b\'00})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:End}{~F:Bold=TRUE}"},
    {"group_restores_in_table_flag", R"({.\trowd\cellx100{\intbl a\cell}\row x})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:End}x"},
    {"long_font_tag_cut_in_cell", longFontNameInCell(), 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}{~F:Name=\"" + std::string(1013, 'M') +
         "a{~T:End}{~F:Name=\"Arial\",sans-serif}x"},
    {"long_markup_is_not_cut", longCellDocument(true), 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}" + std::string(1500, 'a') + "{~T:End}x"},
};
VINTREL_CONVERSION_SUITE(TableRouting, routingRows);

// Catches a table that is lost at the end of the input, written twice, written after an
// error, or written when it has no row or the collector never became active.
const std::vector<ConversionCase> endRows = {
    {"table_at_end_of_input", R"({.\trowd\cellx100\intbl a\cell\row})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:End}"},
    {"table_at_end_with_group_open", R"({.\trowd\cellx100\intbl a\cell\row)", 3,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:End}"},
    {"table_at_end_after_outer_group", R"({.\trowd\cellx100\intbl a\cell\row}\trowd\cellx9)", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;2;}a{~T:End}"},
    {"written_once", R"({.\trowd\cellx100\intbl a\cell\row\pard x})", 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:End}x"},
    {"long_markup_at_end_is_not_cut", longCellDocument(false), 0,
     start + "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}" + std::string(1500, 'a') + "{~T:End}"},
    {"no_flush_after_bad_hex_digit", R"({.\trowd\cellx100\intbl a\cell\row\'zz})", 4, start},
    {"no_flush_after_unbalanced_close", R"({.\trowd\cellx100\intbl a\cell\row}})", 1, start},
    {"no_flush_after_truncated_word", R"({.\trowd\cellx100\intbl a\cell\row\)", 7, start},
    {"no_row_writes_nothing_at_end", R"({.\trowd\cellx100\intbl a\cell})", 0, start},
    {"inactive_collector_writes_nothing_at_end", R"({.\cellx100\intbl a\cell\row})", 0,
     start + "a"},
};
VINTREL_CONVERSION_SUITE(TableEndOfInput, endRows);

// The cell boundaries a document chooses are hashed with a seed: multiples of one number, which
// a hash of the value alone puts into few buckets (of a prime count, or of a power of two), and
// values that differ only in their high bits, spread like random ones whatever the seed.
TEST(BoundaryHash, SpreadsValuesChosenToCollide) {
    constexpr int32_t count = 42000;
    struct Family {
        const char *name;
        int32_t (*value)(int32_t k);
    };
    const Family families[] = {
        {"multiples of 42043", [](int32_t k) { return k * 42043; }},
        {"multiples of 2^16", [](int32_t k) { return static_cast<int32_t>(uint32_t(k) << 16); }},
        {"multiples of 97", [](int32_t k) { return k * 97; }},
        {"consecutive", [](int32_t k) { return k; }},
    };
    for (const uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{0x9E3779B97F4A7C15u}}) {
        for (const Family &family : families) {
            SCOPED_TRACE(std::string(family.name) + ", seed " + std::to_string(seed));
            std::unordered_set<int32_t, vtl::SeededBoundaryHash> set(0,
                                                                     vtl::SeededBoundaryHash{seed});
            for (int32_t k = 1; k <= count; ++k)
                set.insert(family.value(k));
            std::size_t largest = 0;
            for (std::size_t b = 0; b < set.bucket_count(); ++b)
                largest = std::max(largest, set.bucket_size(b));
            // Random values put at most a dozen or so into one bucket at this load.
            EXPECT_LE(largest, 16u);
        }
    }
}

} // namespace
