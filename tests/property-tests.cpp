// Formatting records: how values are stored, reset and restored, seen through the tags that
// the next printed character carries.
#include <string>

#include "conversion-table.h"

namespace {

using vtltest::ConversionCase;

const std::string initial = vtltest::initialTags();

// Catches one-byte fields that are clamped instead of cut, resets that miss a field or touch
// another record, groups that do not restore, and section or document words that write tags.
const std::vector<ConversionCase> propertyRows = {
    {"byte_fields_keep_low_8_bits", R"({.\b256 a\b-1 b})", 0, initial + ".a{~F:Bold=TRUE}b"},
    {"font_size_zero", R"({.\fs0 x})", 0, initial + ".{~F:Size=0}x"},
    {"plain_resets_character_record", R"({.\b\i\ul\fs40\f2\cf3\cb1 a\plain b})", 0,
     initial + ".{~F:Bold=TRUE}{~F:Italic=TRUE}{~F:Underline=TRUE}{~F:Size=20}"
               "{~F:Name=\"Arial\",sans-serif}{~F:Color=#000000}a"
               "{~F:Bold=FALSE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~F:Size=12}"
               "{~F:Name=\"Arial\",sans-serif}{~F:Color=#000000}b"},
    {"pard_resets_paragraph_record_only", R"({.\b\qc\fi300\li100\ri100 a\pard b})", 0,
     initial + ".{~F:Bold=TRUE}{~A:Indent=20}{~A:Center}a{~A:Indent=0}{~A:Left}b"},
    {"group_restores_records", R"({.{\b\qc x} y})", 0,
     initial + ".{~F:Bold=TRUE}{~A:Center}x{~F:Bold=FALSE}{~A:Left} y"},
    {"section_and_document_words_write_nothing",
     R"({.a\cols2\margl720\landscape\paperw5\paperh\margb\sbkpage\pgnucrm\pgnstart5\facingp)"
     R"(\pgnx3\sectd b})",
     0, initial + ".ab"},
    {"skipped_group_sets_no_font_number_or_family",
     R"({{\fonttbl{\f3 A}{\*\foo \f5\froman B}{;}}.\f3 x\f5 y})", 0,
     initial + ".{~F:Name=\"A\",sans-serif}x{~F:Name=\"Arial\",sans-serif}y"},
};
VINTREL_CONVERSION_SUITE(Properties, propertyRows);

} // namespace
