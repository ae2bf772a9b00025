// The UTF-8 form of the markup (vintrel_utf8): the text and the font names decoded, \u written
// with its fallback skipped, and the byte form untouched by the words only the UTF-8 form reads.
// Each row of the UTF-8 table is converted through the exported function and, in memory, in
// the forms that move the input-block boundary across it, where a pair or a fallback is read on
// past the block.
#include <string>
#include <vector>

#include "conversion-table.h"
#include "text/code-pages.h"

namespace {

using vtltest::ConversionCase;
using vtltest::initialTags;

const std::string tags = initialTags();

void expectUtf8Conversion(const ConversionCase &c) {
    vtltest::atEveryScanLevel([&c] {
        const vtltest::Conversion result = vtltest::convertWith(&vintrel_utf8, c.input);
        EXPECT_EQ(result.code, c.code);
        ASSERT_TRUE(result.output.has_value()) << "no output file was created";
        EXPECT_EQ(*result.output, c.output);
    });
}

void expectUtf8FastPathConversions(const ConversionCase &c) {
    const std::vector<vtltest::InputForm> forms = vtltest::fastPathForms(c);
    vtltest::atEveryScanLevel([&c, &forms] {
        for (const vtltest::InputForm &form : forms) {
            SCOPED_TRACE(form.name);
            const vtl::fuzz::Conversion result =
                vtl::fuzz::convertInMemory(reinterpret_cast<const uint8_t *>(form.input.data()),
                                           form.input.size(), vtl::TextForm::Utf8);
            EXPECT_EQ(result.result, c.code);
            if (result.output != c.output) {
                ADD_FAILURE() << "output differs from the row's:\n  "
                              << testing::PrintToString(result.output);
                return;
            }
        }
    });
}

const std::vector<ConversionCase> utf8Rows = {
    // What the tool's users were promised, one of each kind.
    {"AccentByUnicode", R"({\rtf1\ansi caf\u233?})", 0, tags + "caf\xC3\xA9"},
    {"CyrillicByDocumentPage", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})", 0,
     tags + "\xD0\x9F\xD1\x80\xD0\xB8"},
    {"ChineseByDoubleBytePage", R"({\rtf1\ansi\ansicpg936 \'c4\'e3\'ba\'c3})", 0,
     tags + "\xE4\xBD\xA0\xE5\xA5\xBD"},
    {"EmojiBySurrogatePair", R"({\rtf1 \u-10179?\u-8704?})", 0, tags + "\xF0\x9F\x98\x80"},
    // Code pages: the default, the page words, a page the library lacks, a font's charset.
    {"DefaultPageIs1252", "{\\'80\\'81}", 0, tags + "\xE2\x82\xAC\xEF\xBF\xBD"},
    {"UnknownPageKeepsThePageInForce", R"({\mac\ansicpg65001 \'8e})", 0, tags + "\xC3\xA9"},
    {"PageWordInSkippedGroupDoesNothing", R"({{\*\x\ansicpg1251}\'e9})", 0, tags + "\xC3\xA9"},
    {"FontCharsetOverDocumentPage",
     R"({\ansicpg1251{\fonttbl{\f0\fcharset0 A;}{\f1 B;}{\f2\fcharset2 S;}}\f0\'e9\f1\'e9\f2\'e9})",
     0,
     initialTags("\"A\",sans-serif") + "\xC3\xA9{~F:Name=\"B\",sans-serif}\xD0\xB9"
                                       "{~F:Name=\"S\",sans-serif}\xD0\xB9"},
    // Double-byte pairs: raw, escaped, mixed, across a line end; a lead that meets no trail.
    {"PairRawAndEscaped", "{\\ansicpg936 \xC4\xE3\xC4\\'e3\\'c4\r\n\\'e3}", 0,
     tags + "\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0"},
    {"LeadBeforeWordBraceOrEnd", R"({\ansicpg936 \'c4\b\'e3{\'c4}\'c4})", 0,
     tags + "\xEF\xBF\xBD{~F:Bold=TRUE}\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"LeadBeforeNoTrailKeepsTheByte", R"({\ansicpg932 \'82 x\'95\\})", 0,
     tags + "\xEF\xBF\xBD x\xEF\xBF\xBD\\"},
    {"LeadBeforeBadEscapeWritesNothing", R"({a\ansicpg936 \'c4\'zz})", 4, tags + "a"},
    // A raw lead byte that starts the text: the tags due wait for its character too.
    {"RawLeadFirstBeforeBadEscapeWritesNothing", "{\\ansicpg936 \xC4\\'zz}", 4, ""},
    // \u and its fallback: \uc per group, cut by braces, words in the fallback.
    {"FallbackCountKeptPerGroup", R"({\uc2{\uc0\u233?}\u233??x})", 0, tags + "\xC3\xA9?\xC3\xA9x"},
    {"FallbackEndsAtEitherBrace", R"({\uc2\u233{x}y{\uc3\u233?}z})", 0,
     tags + "\xC3\xA9xy\xC3\xA9z"},
    {"FallbackOfEscapesAndLineEnds", "{\\uc2\\u21654\\'c4\r\n\\'e3x}", 0, tags + "\xE5\x92\x96x"},
    // An escape of the fallback that a brace or a backslash cuts off is left pending, as the byte
    // form leaves it, and ends the fallback: the codes are the byte form's, and the digits after
    // the brace or the word finish the escape. Nothing is skipped while it is pending.
    {"FallbackEscapeCutByABrace", R"({\u233\'a{\b x}9 y})", 0,
     tags + "\xC3\xA9{~F:Bold=TRUE}x{~F:Bold=FALSE}\xC2\xA9 y"},
    {"FallbackEscapeCutByAWord", R"({\u233\'a\b 9 y})", 0,
     tags + "\xC3\xA9{~F:Bold=TRUE}\xC2\xA9 y"},
    {"FallbackEscapeCutByTheClosingBrace", R"({\u83\'b}x \u83\'A\'e9 y})", 1,
     tags + "Sx S\xC3\xA9 y"},
    {"FallbackEscapeInADestinationItsWordSkips", R"({\uc3\u233\header\'t})", 0, tags + "\xC3\xA9"},
    {"FallbackStarredUnicodeSkipsItsGroup", R"({{\uc3\u233\*\u\'zz x}y})", 0, tags + "\xC3\xA9y"},
    {"NoFallbackWhileAnEscapeIsPending", R"({\u-10179\'a\u-8704 z})", 4, tags + "\xF0\x9F\x98\x80"},
    {"FallbackWordOfACharacterDropped", R"({\u233\par y\u8217\rquote z})", 0,
     tags + "\xC3\xA9y\xE2\x80\x99z"},
    {"FallbackWordOfFormattingActs", R"({\u233\b x})", 0, tags + "\xC3\xA9{~F:Bold=TRUE}x"},
    {"NegativeAndWrappedUnits", R"({\u-3913?\u65601?})", 0,
     tags + "\xEF\x82\xB7"
            "A"},
    {"NonBreakingSpaceIsACharacter", R"({a\u160?b\~c})", 0,
     tags + "a\xC2\xA0"
            "b&nbsp;c"},
    {"UnicodeSpaceCountsForTheSpaceRule", R"({a\u32? b})", 0, tags + "a &nbsp;b"},
    // After \* the words of this form skip their group, read one at a time or after others; a
    // known word between them ends the \*, and the \u after it is a character.
    {"StarredUnicodeSkipsItsGroup", R"({a{\*\u233 x}{\*\b\u233 y}{\b\*\ansicpg1251 z}\'e9})", 0,
     tags + "a{~F:Bold=TRUE}\xC3\xA9{~F:Bold=FALSE}\xC3\xA9"},
    // Surrogates: joined across their fallbacks, lone ones replaced.
    {"PairAcrossFallbacks", R"({\uc2\u-10179\'3f\'3f\u-8704\'3f\'3f})", 0,
     tags + "\xF0\x9F\x98\x80"},
    {"LoneSurrogates", R"({\u-10179?\b x\u-8704?{\u-10179?}y})", 0,
     tags + "\xEF\xBF\xBD{~F:Bold=TRUE}x\xEF\xBF\xBD\xEF\xBF\xBDy"},
    {"LoneHighAtTheEnd", R"({\u-10179?)", 3, tags + "\xEF\xBF\xBD"},
    // Font names: decoded by their own charset, \u in them, and the cut of a long one.
    {"FontNameByItsCharset", R"({{\fonttbl{\f0\fcharset134 \'cb\'ce\'cc\'e5;}}x})", 0,
     initialTags("\"\xE5\xAE\x8B\xE4\xBD\x93\",sans-serif") + "x"},
    {"FontNameSemicolonByUnicodeEndsIt", R"({{\fonttbl{\f0 A\u59 B;}}x})", 0,
     initialTags("\"A\",sans-serif") + "x"},
    {"LongFontNameCutBeforeAWholeCharacter",
     "{{\\fonttbl{\\f0 " +
         [] {
             std::string name;
             for (int i = 0; i < 600; ++i)
                 name += "\\'e9";
             return name;
         }() +
         ";}}x}",
     0,
     [] {
         // 1023 bytes of tag would end in the first byte of an e-acute: the tag stops before it.
         std::string expected = initialTags();
         const std::size_t at = expected.find("{~F:Name=");
         std::string nameTag = "{~F:Name=\"";
         while (nameTag.size() + 2 <= 1023)
             nameTag += "\xC3\xA9";
         expected.replace(at, expected.find('}', at) + 1 - at, nameTag);
         return expected + "x";
     }()},
    // Text in a table's cells.
    {"TextInCells", R"({.\ansicpg1251\trowd\cellx100\intbl \'cf\cell\row\pard x})", 0,
     tags + ".{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}\xD0\x9F{~T:End}x"},
};

class Utf8Conversion : public testing::TestWithParam<ConversionCase> {};
TEST_P(Utf8Conversion, Converts) { expectUtf8Conversion(GetParam()); }
TEST_P(Utf8Conversion, ConvertsThroughFastPaths) { expectUtf8FastPathConversions(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, Utf8Conversion, testing::ValuesIn(utf8Rows), vtltest::caseName);

// The words only the UTF-8 form reads change nothing in the byte form: \u is an unknown word
// whose fallback is text, the page and charset words do nothing, and after \* they skip.
const std::vector<ConversionCase> byteFormRows = {
    {"UnicodeGivesItsFallback", R"({\uc2 caf\u233 e?})", 0, tags + "cafe?"},
    {"PagesAndCharsetsChangeNothing", R"({\ansicpg1251\mac{\fonttbl{\f0\fcharset204 A;}}\f0\'e9})",
     0, initialTags("\"A\",sans-serif") + "\xE9"},
    {"StarredUnicodeSkipsItsGroup", R"({a{\*\u233 x}b})", 0, tags + "ab"},
};
VINTREL_CONVERSION_SUITE(TextWordsInByteForm, byteFormRows);

// The tables hold what the script wrote: a sample of each kind of page against values any
// reference gives, so that a generator that shifted a table by a byte fails here too.
TEST(CodePages, SampleCharacters) {
    struct Sample {
        int32_t page;
        unsigned lead;
        int trail; ///< -1 for a single byte
        uint32_t character;
    };
    const Sample samples[] = {
        {1252, 0x80, -1, 0x20AC},  {1252, 0x81, -1, 0xFFFD},  {1251, 0xC0, -1, 0x0410},
        {437, 0xE1, -1, 0x00DF},   {850, 0x9B, -1, 0x00F8},   {874, 0xA1, -1, 0x0E01},
        {10000, 0x8E, -1, 0x00E9}, {1253, 0xAA, -1, 0xFFFD},  {932, 0xB1, -1, 0xFF71},
        {932, 0x82, 0xA0, 0x3042}, {932, 0x95, 0x5C, 0x8868}, {936, 0xC4, 0xE3, 0x4F60},
        {949, 0xB0, 0xA1, 0xAC00}, {950, 0xA4, 0x40, 0x4E00}, {936, 0x80, -1, 0xFFFD},
    };
    for (const Sample &s : samples) {
        SCOPED_TRACE(testing::Message() << "page " << s.page << " byte " << s.lead);
        const vtl::CodePage *page = vtl::findCodePage(s.page);
        ASSERT_NE(page, nullptr);
        if (s.trail < 0) {
            EXPECT_FALSE(page->isLead(s.lead));
            EXPECT_EQ(page->highHalf[s.lead - 0x80], s.character);
        } else {
            ASSERT_TRUE(page->isLead(s.lead));
            EXPECT_EQ(page->pair(s.lead, static_cast<unsigned>(s.trail)), s.character);
        }
    }
    EXPECT_EQ(vtl::findCodePage(65001), nullptr);
    EXPECT_EQ(vtl::codePageCount(), 17u);
}

} // namespace
