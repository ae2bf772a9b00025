// The converter driven directly over C streams: read errors (which no regular file produces),
// table rows without handling, and formatting fields that never reach the output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include <sys/types.h>

#include "conversion.h"
#include "converter-probe.h"
#include "converter.h"
#include "format/properties.h"
#include "reader/control-words.h"
#include "writer/decimal-text.h"

namespace {

using vtl::ConverterProbe;
using vtl::RtfConverter;

/// An input stream that hands out `data` and fails every read once `failAt` bytes are gone.
struct FailingSource {
    std::string data;
    std::size_t failAt;
    std::size_t pos = 0;
};

ssize_t readFailing(void *cookie, char *buffer, std::size_t size) {
    auto *source = static_cast<FailingSource *>(cookie);
    if (source->pos >= source->failAt) {
        errno = EIO;
        return -1;
    }
    std::size_t n = std::min(size, source->failAt - source->pos);
    n = std::min(n, source->data.size() - source->pos);
    std::memcpy(buffer, source->data.data() + source->pos, n);
    source->pos += n;
    return static_cast<ssize_t>(n);
}

std::string readAll(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        s.append(buffer, n);
    return s;
}

struct StreamRun {
    int code;
    std::string output;
};

/// Converts `source` with `converter`; `source.failAt` beyond the data means a clean end.
StreamRun convertFrom(RtfConverter &converter, FailingSource &source) {
    cookie_io_functions_t functions{};
    functions.read = readFailing;
    std::FILE *in = fopencookie(&source, "r", functions);
    std::FILE *out = std::tmpfile();
    if (in == nullptr || out == nullptr)
        throw std::runtime_error("cannot open test streams");
    StreamRun run;
    run.code = converter.convert(in, out);
    run.output = readAll(out);
    std::fclose(in);
    std::fclose(out);
    return run;
}

StreamRun convertFrom(FailingSource source) {
    auto converter = std::make_unique<RtfConverter>();
    return convertFrom(*converter, source);
}

// Catches a read error taken for the end of the input (which would give 0, 3 or 7), wherever
// the reader is: between tokens, right after a backslash, in a word's letters, after its minus
// sign, in its digits, and at the end of an input block. What was written before stays.
TEST(InternalEntry, ReadErrorIsReported) {
    const std::string initial = vtltest::initialTags();
    const std::string big = "{" + std::string(100000, 'a') + "}";
    // A word whose backslash is the last byte of the first input block.
    const std::string blockEnd = "{" + std::string(vtltest::inputBlock - 2, 'a') + "\\fs-12 b}";
    const struct {
        std::string input;
        std::size_t failAt;
        std::string output;
    } rows[] = {
        {"{a}", 3, initial + "a"},
        {"{a}", 0, ""},
        {"{a", 2, initial + "a"},
        {big, 70000, initial + std::string(69999, 'a')},
        {"{a\\fs30 b}", 3, initial + "a"},
        {"{a\\fs30 b}", 4, initial + "a"},
        {"{a\\fi-30 b}", 6, initial + "a"},
        {"{a\\fs30 b}", 6, initial + "a"},
        {blockEnd, vtltest::inputBlock, initial + std::string(vtltest::inputBlock - 2, 'a')},
        {blockEnd, vtltest::inputBlock + 3, initial + std::string(vtltest::inputBlock - 2, 'a')},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.input.substr(0, 8) + " failing after " + std::to_string(row.failAt));
        const StreamRun run = convertFrom({row.input, row.failAt});
        EXPECT_EQ(run.code, ResultInputReadFailed);
        EXPECT_EQ(run.output, row.output);
    }
    const StreamRun clean = convertFrom({"{a}", std::string::npos});
    EXPECT_EQ(clean.code, ResultOk);
    EXPECT_EQ(clean.output, vtltest::initialTags() + "a");
}

// Catches special actions or resets outside the table that are carried out instead of being
// reported, and the order of the skipped-destination check before the range check.
TEST(InternalEntry, RowsWithoutHandling) {
    auto converter = std::make_unique<RtfConverter>();
    EXPECT_EQ(ConverterProbe::applySpecial(*converter, vtl::specialActionCount, 0),
              ResultBadTableEntry);
    EXPECT_EQ(ConverterProbe::applySpecial(*converter, -1, 0), ResultBadTableEntry);
    EXPECT_EQ(ConverterProbe::applySpecialProperty(*converter, vtl::PropBold, 0),
              ResultBadTableEntry);
    EXPECT_EQ(ConverterProbe::applySpecialProperty(*converter, vtl::PropParaReset, 0), ResultOk);
    ConverterProbe::setDestination(*converter, vtl::DestSkip);
    EXPECT_EQ(ConverterProbe::applySpecial(*converter, vtl::specialActionCount, 0), ResultOk);
}

// Catches a scanner that treats a byte in an undefined state as text instead of stopping: the
// state comes back from a group saved while it was corrupted, and only the byte after the
// closing brace meets it; braces and line ends still act as usual.
TEST(InternalEntry, UndefinedScannerStateStops) {
    auto converter = std::make_unique<RtfConverter>();
    ConverterProbe::setScanState(*converter, static_cast<vtl::ScanState>(3));
    ASSERT_EQ(ConverterProbe::pushGroup(*converter), ResultOk);
    FailingSource source{"}\n{}x", std::string::npos};
    const StreamRun run = convertFrom(*converter, source);
    EXPECT_EQ(run.code, ResultBadScannerState);
    EXPECT_EQ(run.output, "");
}

// Catches rows that are duplicated, of the wrong kind, or pointing outside the property table
// or the special actions; and a lookup that matches prefixes.
TEST(InternalEntry, ControlWordTableIsConsistent) {
    std::set<std::string> keywords;
    int perKind[4] = {0, 0, 0, 0};
    std::set<int32_t> specials;
    for (std::size_t i = 0; i < vtl::controlWordCount; ++i) {
        const vtl::ControlWord &row = vtl::controlWords[i];
        EXPECT_TRUE(keywords.insert(row.keyword).second) << "duplicate " << row.keyword;
        ASSERT_LT(static_cast<unsigned>(row.kind), 4u) << row.keyword;
        ++perKind[row.kind];
        if (row.kind == vtl::KindProperty) {
            EXPECT_GE(row.index, 0) << row.keyword;
            EXPECT_LT(row.index, static_cast<int32_t>(vtl::propertyCount)) << row.keyword;
        } else if (row.kind == vtl::KindSpecial) {
            EXPECT_TRUE(specials.insert(row.index).second) << "special used twice " << row.index;
            EXPECT_GE(row.index, 0);
            EXPECT_LT(row.index, vtl::specialActionCount);
        } else if (row.kind == vtl::KindDestination) {
            EXPECT_GE(row.index, 1) << row.keyword;
            EXPECT_LE(row.index, 3) << row.keyword;
        }
    }
    EXPECT_EQ(perKind[vtl::KindChar], 10);
    EXPECT_EQ(perKind[vtl::KindDestination], 33);
    EXPECT_EQ(perKind[vtl::KindProperty], 40);
    EXPECT_EQ(perKind[vtl::KindSpecial], 24);

    EXPECT_EQ(vtl::findControlWord("b", 1), &vtl::controlWords[0]);
    EXPECT_EQ(vtl::findControlWord("bo", 2), nullptr);
    EXPECT_EQ(vtl::findControlWord("pa", 2), nullptr);
    EXPECT_EQ(vtl::findControlWord("", 0), nullptr);
    EXPECT_EQ(vtl::findControlWord("\0", 1), nullptr);
    const vtl::ControlWord *lf = vtl::findControlWord("\n", 1);
    ASSERT_NE(lf, nullptr);
    EXPECT_EQ(lf->kind, vtl::KindChar);
    EXPECT_EQ(lf->index, 10);
}

// Catches decimal text that differs from what %d prints, which the tags and the table markup
// both use: the sign, the most negative value, a digit lost or added at a power of ten.
TEST(InternalEntry, DecimalTextIsWhatPrintfWrites) {
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t highest = std::numeric_limits<int32_t>::max();
    const int32_t values[] = {0,          1,       -1,         9,      10,     -10,
                              99,         100,     -100,       123456, -98765, 999999999,
                              1000000000, highest, lowest + 1, lowest};
    for (const int32_t value : values) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%d", value);
        char digits[vtl::decimalCapacity];
        const std::size_t at = vtl::formatDecimal(value, digits);
        EXPECT_EQ(std::string(digits + at, sizeof digits - at), expected);
    }
}

// Catches property rows wired to the wrong field, wrong defaults and pass-default flags, and
// resets or stores in the wrong destination: fields that no tag shows. The inputs open no
// group, so the records stay as the last control word left them.
struct FieldCase {
    const char *input;
    const char *field;
    int64_t (*get)(const RtfConverter &);
    int64_t expected;
};

#define FIELD(record, name)                                                                        \
#record "." #name,                                                                             \
        [](const RtfConverter &c) -> int64_t { return ConverterProbe::record(c).name; }

const FieldCase fieldRows[] = {
    {R"(\paperw)", FIELD(docProps, paperWidth), 12240},
    {R"(\paperh)", FIELD(docProps, paperHeight), 15480},
    {R"(\margl)", FIELD(docProps, marginLeft), 1800},
    {R"(\margr)", FIELD(docProps, marginRight), 1800},
    {R"(\margt)", FIELD(docProps, marginTop), 1440},
    {R"(\margb)", FIELD(docProps, marginBottom), 1440},
    {R"(\margr5\margt7)", FIELD(docProps, marginRight), 5},
    {R"(\margr5\margt7)", FIELD(docProps, marginTop), 7},
    {R"(\pgnstart5)", FIELD(docProps, pageNumberStart), 1},
    {R"(\facingp0)", FIELD(docProps, facingPages), 1},
    {R"(\landscape7)", FIELD(docProps, landscape), 1},
    {R"(\paperw5\sectd\pard\plain)", FIELD(docProps, paperWidth), 5},
    {R"(\cols)", FIELD(sectProps, columns), 1},
    {R"(\cols3)", FIELD(sectProps, columns), 3},
    {R"(\sbkcol)", FIELD(sectProps, breakType), 1},
    {R"(\sbkeven)", FIELD(sectProps, breakType), 2},
    {R"(\sbkodd)", FIELD(sectProps, breakType), 3},
    {R"(\sbkpage3)", FIELD(sectProps, breakType), 4},
    {R"(\sbkpage\sbknone)", FIELD(sectProps, breakType), 0},
    {R"(\pgnucrm)", FIELD(sectProps, pageNumberFormat), 1},
    {R"(\pgnlcrm)", FIELD(sectProps, pageNumberFormat), 2},
    {R"(\pgnucltr)", FIELD(sectProps, pageNumberFormat), 3},
    {R"(\pgnlcltr)", FIELD(sectProps, pageNumberFormat), 4},
    {R"(\pgnlcltr\pgndec)", FIELD(sectProps, pageNumberFormat), 0},
    {R"(\pgnx3)", FIELD(sectProps, pageNumberX), 3},
    {R"(\pgny4)", FIELD(sectProps, pageNumberY), 4},
    {R"(\cols2\sectd)", FIELD(sectProps, columns), 0},
    {R"(\sbkpage\sectd)", FIELD(sectProps, breakType), 0},
    {R"(\pgnx3\sectd)", FIELD(sectProps, pageNumberX), 0},
    {R"(\pgny4\sectd)", FIELD(sectProps, pageNumberY), 0},
    {R"(\pgnucrm\sectd)", FIELD(sectProps, pageNumberFormat), 0},
    {R"(\li7)", FIELD(paraProps, leftIndent), 7},
    {R"(\ri9)", FIELD(paraProps, rightIndent), 9},
    {R"(\intbl0)", FIELD(paraProps, inTable), 1},
    {R"(\intbl\pard)", FIELD(paraProps, inTable), 0},
    {R"(\li7\pard)", FIELD(paraProps, leftIndent), 0},
    {R"(\b\pard)", FIELD(charProps, bold), 1},
    {R"(\cb4)", FIELD(charProps, backColor), 4},
    {R"(\cb4\plain)", FIELD(charProps, backColor), 0},
    {R"(\fs40\plain)", FIELD(charProps, fontSize), 24},
    {R"(\fonttbl\f3)", FIELD(charProps, fontNumber), 0},
    {R"(\fonttbl\fs20)", FIELD(charProps, fontSize), 20},
    {R"(\colortbl\f3)", FIELD(charProps, fontNumber), 3},
    {R"(\info\b)", FIELD(charProps, bold), 0},
    {R"(\fi5\info\pard)", FIELD(paraProps, firstIndent), 5},
    {R"(\*\foo\cb2)", FIELD(charProps, backColor), 0},
};

#undef FIELD

TEST(InternalEntry, FieldsWithoutTags) {
    for (const auto &row : fieldRows) {
        SCOPED_TRACE(std::string(row.input) + " -> " + row.field);
        auto converter = std::make_unique<RtfConverter>();
        FailingSource source{row.input, std::string::npos};
        ASSERT_EQ(convertFrom(*converter, source).code, ResultOk);
        EXPECT_EQ(row.get(*converter), row.expected);
    }
}

// The tags still due where the input ends: a store into a tagged field makes its tag due, a body
// character writes and clears them all, and a closing group or a reset leaves due exactly the
// tagged fields that then differ from the ones last written. Fields that no tag shows are never
// due.
TEST(InternalEntry, TagsStillDue) {
    const auto bit = [](vtl::PropertyIndex index) { return uint32_t{1} << index; };
    const struct {
        const char *input;
        uint32_t due;
    } rows[] = {
        {"{a", 0},
        {"{a\\b", bit(vtl::PropBold)},
        {"{a\\b b", 0},
        {"{a\\b\\i\\ul\\fi30\\qc\\fs30\\f2\\cf1",
         bit(vtl::PropBold) | bit(vtl::PropItalic) | bit(vtl::PropUnderline) |
             bit(vtl::PropFirstIndent) | bit(vtl::PropJustification) | bit(vtl::PropFontSize) |
             bit(vtl::PropFont) | bit(vtl::PropForeColor)},
        {"{a\\b\\i\\ul\\fi30\\qc\\fs30\\f2\\cf1 b", 0},
        {"{a\\li30\\ri4\\cb2\\intbl\\sbkcol\\paperw5", 0},
        {"{a{\\b\\fs30}", 0},
        {"{\\b a{\\b0 b}", bit(vtl::PropBold)},
        {"{\\b\\fs30 a\\plain", bit(vtl::PropBold) | bit(vtl::PropFontSize)},
        {"{\\qr\\fi15 a\\pard", bit(vtl::PropJustification) | bit(vtl::PropFirstIndent)},
        {"{a\\qr\\pard", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.input);
        auto converter = std::make_unique<RtfConverter>();
        FailingSource source{row.input, std::string::npos};
        ASSERT_EQ(convertFrom(*converter, source).code, ResultUnclosedGroup);
        EXPECT_EQ(ConverterProbe::dueTags(*converter), row.due);
    }
}

// Each conversion hashes its cell boundaries with a seed of its own, so that no document can
// choose boundaries that share a bucket in every conversion: converters made one after another,
// at the same address or not, differ in the seed.
TEST(InternalEntry, EachConversionSeedsItsBoundaryHash) {
    std::set<std::pair<uint64_t, uint64_t>> seeds;
    for (int i = 0; i < 4; ++i) {
        auto converter = std::make_unique<RtfConverter>();
        const vtl::SeededBoundaryHash hash = ConverterProbe::boundaryHash(*converter);
        seeds.emplace(hash.offset, hash.multiplier);
    }
    EXPECT_EQ(seeds.size(), 4u);
}

} // namespace
