// The report's JSON: strings escaped for every class of byte, and whole lines as the batch
// writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform.h"
#include "report.h"
#include "vintrel.h"

namespace {

struct Escaped {
    const char *name;
    // A std::string rather than a pointer, because the NUL row holds a zero byte that would end a
    // C string at length 0.
    std::string bytes;
    std::string json;
    bool exact; ///< the string holds only valid UTF-8
};

// clang-format off
const Escaped escapeCases[] = {
    {"printable ASCII",       "a Z~/!",            "\"a Z~/!\"",                 true},
    {"quote and backslash",   "\"\\",              "\"\\\"\\\\\"",               true},
    {"short escapes",         "\n\t\r",            "\"\\n\\t\\r\"",              true},
    {"NUL",                   std::string(1, '\0'), "\"\\u0000\"",               true},
    {"other controls",        "\x01\x08\x0c\x1f",  "\"\\u0001\\u0008\\u000c\\u001f\"", true},
    {"DEL",                   "\x7f",              "\"\\u007f\"",                true},
    {"two-byte UTF-8",        "\xc3\xa9",          "\"\xc3\xa9\"",               true},
    {"three-byte UTF-8",      "\xe2\x82\xac",      "\"\xe2\x82\xac\"",           true},
    {"four-byte UTF-8",       "\xf0\x9f\x98\x80",  "\"\xf0\x9f\x98\x80\"",       true},
    {"highest code point",    "\xf4\x8f\xbf\xbf",  "\"\xf4\x8f\xbf\xbf\"",       true},
    {"lone continuation",     "\x80",              "\"\\u0080\"",                false},
    {"overlong two bytes",    "\xc0\xaf",          "\"\\u00c0\\u00af\"",         false},
    {"overlong C1",           "\xc1\xbf",          "\"\\u00c1\\u00bf\"",         false},
    {"overlong three bytes",  "\xe0\x80\xaf",      "\"\\u00e0\\u0080\\u00af\"",  false},
    {"surrogate",             "\xed\xa0\x80",      "\"\\u00ed\\u00a0\\u0080\"",  false},
    {"overlong four bytes",   "\xf0\x8f\xbf\xbf",  "\"\\u00f0\\u008f\\u00bf\\u00bf\"", false},
    {"past U+10FFFF",         "\xf4\x90\x80\x80",  "\"\\u00f4\\u0090\\u0080\\u0080\"", false},
    {"lead byte F5",          "\xf5",              "\"\\u00f5\"",                false},
    {"byte FF",               "\xff",              "\"\\u00ff\"",                false},
    {"cut short at the end",  "a\xe2\x82",         "\"a\\u00e2\\u0082\"",        false},
    {"cut short by ASCII",    "\xe2\x82x",         "\"\\u00e2\\u0082x\"",        false},
    {"bad after good",        "\xc3\xa9\xc3",      "\"\xc3\xa9\\u00c3\"",        false},
    {"empty",                 "",                  "\"\"",                       true},
};
// clang-format on

TEST(Report, JsonEscapesEveryClassOfByte) {
    for (const Escaped &row : escapeCases) {
        SCOPED_TRACE(row.name);
        // Set afresh for each row, so that a false left by one row cannot pass for the answer to
        // the next.
        bool exact = true;
        EXPECT_EQ(vcli::jsonString(row.bytes, exact), row.json);
        EXPECT_EQ(exact, row.exact);
    }
}

TEST(Report, EveryByteValueComesOutAsJson) {
    // Alone, each byte is valid JSON text once escaped: no raw control byte and no raw byte
    // past ASCII, which alone is never valid UTF-8.
    for (int c = 0; c < 256; ++c) {
        bool exact = true;
        const std::string json = vcli::jsonString(std::string(1, static_cast<char>(c)), exact);
        // Starts at 1 and stops before the last character to leave out the enclosing quotes;
        // writing i + 1 < size() also keeps an empty result from wrapping the unsigned size.
        for (std::size_t i = 1; i + 1 < json.size(); ++i) {
            // Where char is signed, a raw byte such as 0x80 would compare as negative; as unsigned
            // it is 128 and fails the upper bound as meant.
            const auto byte = static_cast<unsigned char>(json[i]);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "byte " << c << " gave " << json;
        }
        // The flag splits the range in half: 0 to 127 are exact even when escaped, as NUL is, and
        // 128 to 255 are not.
        EXPECT_EQ(exact, c < 0x80) << c;
    }
}

TEST(Report, HexCopiesAreTwoLowerCaseDigitsPerByte) {
    // The length 4 is needed because the literal starts with a NUL. The bytes 00 and 0f check that
    // leading zeros are kept, and a0 and ff that the letters are lower case.
    EXPECT_EQ(vcli::hexBytes(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(vcli::hexBytes(""), "");
}

// A file that cannot be opened gives an empty string, so the comparison in the caller fails rather
// than this helper.
std::string readAll(const std::filesystem::path &path) {
    // In text mode, as the report is written: lines end in "\n" whatever the system's ending.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Report, LinesForEachOutcome) {
    // The process id keeps test programs running at the same time from writing to one file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("vintrel-report-test-" + std::to_string(vcli::processId()) + ".jsonl");
    // The report takes paths and reasons by pointer, so they are named variables that outlive the
    // calls to write().
    const std::string input = "in/a.rtf";
    const std::string output = "out/a.txt";
    // The byte FF occurs nowhere in valid UTF-8, so these two names bring out the input_hex and
    // output_hex fields, which the other lines lack.
    const std::string oddInput = "in/\xff.rtf";
    const std::string oddOutput = "out/\xff.txt";
    const std::string folder = "in/sub";
    const std::string reason = "Permission denied";
    vcli::Report report;
    ASSERT_EQ(report.open(path.string()), 0);
    EXPECT_TRUE(report.active());
    report.write({&input, &output, vcli::OutcomeConverted, ResultOk, nullptr, 12, 0.25});
    // The result passed is 0, the value of ResultOk, yet the line must show null for result and
    // name, since no conversion ran.
    report.write({&input, &output, vcli::OutcomeSkipped, 0, nullptr, 0, 0.0});
    report.write({&input, &output, vcli::OutcomeFailed, ResultUnclosedGroup, &reason, 3, 1.5});
    // A folder that could not be read has no output: the null pointer becomes a bare null, not a
    // quoted string.
    report.write({&folder, nullptr, vcli::OutcomeFailed, ResultInputOpenFailed, &reason, 0, 0.0});
    // No result is named 99, so name is null while the number is kept; without a reason the reason
    // key is left out altogether.
    report.write({&oddInput, &oddOutput, vcli::OutcomeFailed, 99, nullptr, 0, 0.0});
    // Closing comes before reading back, so that buffered lines have reached the file.
    EXPECT_EQ(report.close(), 0);
    EXPECT_FALSE(report.active());
    EXPECT_EQ(
        readAll(path),
        "{\"input\":\"in/a.rtf\",\"output\":\"out/a.txt\",\"status\":\"converted\",\"result\":0,"
        "\"name\":\"ResultOk\",\"bytes\":12,\"seconds\":0.250000}\n"
        "{\"input\":\"in/a.rtf\",\"output\":\"out/a.txt\",\"status\":\"skipped\",\"result\":null,"
        "\"name\":null,\"bytes\":0,\"seconds\":0.000000}\n"
        "{\"input\":\"in/a.rtf\",\"output\":\"out/a.txt\",\"status\":\"failed\",\"result\":3,"
        "\"name\":\"ResultUnclosedGroup\",\"reason\":\"Permission denied\",\"bytes\":3,"
        "\"seconds\":1.500000}\n"
        "{\"input\":\"in/sub\",\"output\":null,\"status\":\"failed\",\"result\":8,"
        "\"name\":\"ResultInputOpenFailed\",\"reason\":\"Permission denied\",\"bytes\":0,"
        "\"seconds\":0.000000}\n"
        "{\"input\":\"in/\\u00ff.rtf\",\"output\":\"out/\\u00ff.txt\",\"status\":\"failed\","
        "\"result\":99,\"name\":null,\"bytes\":0,\"seconds\":0.000000,"
        "\"input_hex\":\"696e2fff2e727466\",\"output_hex\":\"6f75742fff2e747874\"}\n");
    std::filesystem::remove(path);
}

TEST(Report, OpeningAFolderFails) {
    vcli::Report report;
    EXPECT_NE(report.open(std::filesystem::temp_directory_path().string()), 0);
    EXPECT_FALSE(report.active());
    // Closing a report that never opened must give 0, as the batch closes its report at the end
    // even when none was asked for.
    EXPECT_EQ(report.close(), 0);
}

} // namespace
