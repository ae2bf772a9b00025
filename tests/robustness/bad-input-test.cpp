// Hostile documents: extreme nesting, sizes and byte values. Each must end with its own result
// code, and everything converted before the trouble must reach the output unchanged.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support.h"
#include "vintrel.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#endif

namespace {

using namespace std::string_literals;
using robustness::boldTags;
using robustness::repeat;
using robustness::switchingNest;
using robustness::Tags;

constexpr std::size_t tenMillion = 10'000'000;

struct Converted {
    int code = -1;
    std::string output;
};

Converted convert(const robustness::TempDir &dir, const std::string &document) {
    const std::string in = dir.file("in.rtf");
    const std::string out = dir.file("out.txt");
    robustness::writeFile(in, document);
    Converted result;
    result.code = vintrel(in.c_str(), out.c_str());
    result.output = robustness::readFile(out).value_or("<no output file>");
    return result;
}

std::string fontName(std::size_t length) {
    std::string name(length, 'A');
    for (std::size_t i = 0; i < length; ++i)
        name[i] = static_cast<char>('A' + i % 26);
    return name;
}

// Colors 1 to `count`; color i has the value i - 1, spread over red, green and blue.
std::string colorTable(std::size_t count) {
    std::string table = "{\\colortbl;";
    char entry[64];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(entry, sizeof entry, "\\red%zu\\green%zu\\blue%zu;", i >> 16, (i >> 8) & 0xFF,
                      i & 0xFF);
        table += entry;
    }
    return table + "}";
}

uint32_t colorValue(std::size_t i) { return static_cast<uint32_t>(i - 1); }

std::string wideTable(std::size_t cells) {
    std::string text = "{\\trowd";
    for (std::size_t i = 1; i <= cells; ++i)
        text += "\\cellx" + std::to_string(i * 10);
    text += "\\pard\\intbl ";
    for (std::size_t i = 1; i <= cells; ++i)
        text += std::to_string(i) + "\\cell ";
    return text + "\\row\\pard after}";
}

std::string wideTableMarkup(std::size_t cells) {
    std::string markup = "{~T:Open}{~T:Row=WHITE}";
    for (std::size_t i = 1; i <= cells; ++i)
        markup += "{~T:Cell=;;}" + std::string(i == 1 ? Tags{}.text() : "") + std::to_string(i);
    return markup + "{~T:End}after";
}

std::string interleave(const std::string &text, char between) {
    std::string out;
    for (char c : text) {
        out += c;
        out += between;
    }
    return out;
}

struct BadInput {
    const char *name;
    std::function<std::string()> document;
    int code;
    std::function<std::string()> output;
};

// Names the case in messages, instead of a dump of its bytes.
void PrintTo(const BadInput &c, std::ostream *os) { *os << c.name; }

// clang-format off
const BadInput badInputs[] = {
    // Nesting: no recursion, and a saved state per level only where the levels differ.
    {"ten million nested groups",
     [] { return repeat("{", tenMillion) + "deep" + repeat("}", tenMillion); },
     ResultOk, [] { return Tags{}.text() + "deep"; }},
    {"ten million nested groups, bold switching at every level",
     [] { return "{a" + switchingNest(tenMillion) + "deep" + repeat("}", tenMillion) + "z}"; },
     ResultOk, [] { return Tags{}.text() + "a{~F:Bold=TRUE}deep{~F:Bold=FALSE}z"; }},
    {"ten million closing braces",
     [] { return "{\\b x}" + repeat("}", tenMillion); },
     ResultUnbalancedClose, [] { return boldTags().text() + "x"; }},
    {"ten million opening braces and no close",
     [] { return "{\\b x" + repeat("{\\b0 ", tenMillion); },
     ResultUnclosedGroup, [] { return boldTags().text() + "x"; }},

    // Binary data longer than the input: every remaining byte is data, nothing is structure.
    {"\\bin2147483647 with little data after it",
     [] { return std::string("{\\b x\\bin2147483647 }{\\\n\r"); },
     ResultUnclosedGroup, [] { return boldTags().text() + "x}{\\\n\r"; }},
    {"\\bin99999999999 saturates and still reads to the end",
     [] { return std::string("{\\b x\\bin99999999999 a}b"); },
     ResultUnclosedGroup, [] { return boldTags().text() + "xa}b"; }},

    // Control words and parameters longer than any buffer.
    {"a control word of 100,000 letters",
     [] { return "{\\b \\" + std::string(100'000, 'q') + " x}"; },
     ResultOk, [] { return boldTags().text() + "x"; }},
    {"100,000 letters that start like a known word",
     [] { return "{\\" + std::string(100'000, 'b') + " x}"; },
     ResultOk, [] { return Tags{}.text() + "x"; }},
    {"a parameter of 100,000 digits",
     [] { return "{\\fs" + std::string(100'000, '9') + " x}"; },
     ResultOk, [] { Tags t; t.size = 1073741823; return t.text() + "x"; }},
    {"a negative parameter of 100,000 digits",
     [] { return "{\\fi-" + std::string(100'000, '9') + " x}"; },
     ResultOk, [] { Tags t; t.indent = -143165576; return t.text() + "x"; }},
    {"100,000 leading zeros do not saturate",
     [] { return "{\\fs" + std::string(100'000, '0') + "48 x}"; },
     ResultOk, [] { Tags t; t.size = 24; return t.text() + "x"; }},
    {"an unknown word of 100,000 letters with 100,000 digits",
     [] { return "{\\b\\" + std::string(100'000, 'z') + std::string(100'000, '7') + "x}"; },
     ResultOk, [] { return boldTags().text() + "x"; }},

    // Document tables of extreme size.
    {"a font name of 1 MB",
     [] { return "{\\fonttbl{\\f0 " + fontName(1 << 20) + ";}}{\\f0 x}"; },
     ResultOk, [] { Tags t; t.name = fontName(1 << 20); return t.text() + "x"; }},
    {"a color table of one million entries",
     [] { return colorTable(1'000'000) + "{\\cf999999 x}{\\cf1000000 y}{\\cf1000001 z}"; },
     ResultOk, [] {
         Tags t; t.color = colorValue(999999);
         char tag[32];
         std::snprintf(tag, sizeof tag, "{~F:Color=#%06X}", colorValue(1000000));
         return t.text() + "x" + tag + "y{~F:Color=#000000}z"; }},
    {"a table row of 100,000 cells",
     [] { return wideTable(100'000); },
     ResultOk, [] { return wideTableMarkup(100'000); }},
    {"60,000 cell boundaries ended by 60,000 rows outgrow the table budget",
     [] { return "{\\b before\\par\\trowd" + repeat("\\cellx1000", 60'000) + repeat("\\row", 60'000) + "after}"; },
     ResultOutOfMemory, [] { return boldTags().text() + "before\n"; }},

    // Zero bytes: characters that print as nothing, wherever they stand.
    {"a megabyte of zero bytes",
     [] { return std::string(1 << 20, '\0'); },
     ResultOk, [] { return std::string(); }},
    {"a megabyte of zero bytes in a group",
     [] { return "{" + std::string(1 << 20, '\0') + "}"; },
     ResultOk, [] { return Tags{}.text(); }},
    {"a zero byte after every byte of text",
     [] { return "{\\b " + interleave("hello  world\tend", '\0') + "}"; },
     ResultOk, [] { return boldTags().text() + "hello  world\tend"; }},
    {"a zero byte inside a font name ends the name",
     [] { return "{\\fonttbl{\\f0 Ar\0ial;}}{\\f0 x}"s; },
     ResultOk, [] { Tags t; t.name = "Ar"; return t.text() + "x"; }},
    {"a zero byte after a backslash is an unknown symbol",
     [] { return "{a\\\0b}"s; },
     ResultOk, [] { return Tags{}.text() + "ab"; }},
    {"a zero byte ends a control word",
     [] { return "{\\b\0x}"s; },
     ResultOk, [] { return boldTags().text() + "x"; }},
    {"a zero byte ends a parameter",
     [] { return "{\\fs30\0 x}"s; },
     ResultOk, [] { Tags t; t.size = 15; return t.text() + " x"; }},
    {"a zero byte in a hexadecimal escape",
     [] { return "{a\\'\0}"s; },
     ResultBadHexDigit, [] { return Tags{}.text() + "a"; }},
    {"zero bytes as binary data",
     [] { return "{a\\bin3 \0\0\0b}"s; },
     ResultOk, [] { return Tags{}.text() + "ab"; }},
};
// clang-format on

class BadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, EndsWithItsCodeAndKeepsTheOutputBeforeIt) {
    const BadInput &bad = GetParam();
    robustness::TempDir dir;
    const Converted result = convert(dir, bad.document());
    EXPECT_EQ(result.code, bad.code);
    const std::string expected = bad.output();
    EXPECT_TRUE(result.output == expected) << robustness::firstDifference(result.output, expected);
}

std::string caseName(const testing::TestParamInfo<BadInput> &info) {
    return robustness::testName(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Documents, BadInputTest, testing::ValuesIn(badInputs), caseName);

// Random input. Bytes of any value end in whatever result they reach, the same every time.
// Random documents that are well formed (balanced groups, complete escapes, binary data of the
// length it declares, and every kind of control word with every kind of parameter) convert to
// the end with result 0; and moving them across the reader's input-block boundaries, behind a
// skipped group, changes no byte of the output.
struct RandomInput {
    const char *name;
    uint32_t seed;
    enum Kind { AnyBytes, NoClosingBrace, WellFormed } kind;
};

// Names the case in messages, instead of a dump of its bytes.
void PrintTo(const RandomInput &c, std::ostream *os) { *os << c.name; }

const RandomInput randomInputs[] = {
    {"any bytes, seed 1", 1, RandomInput::AnyBytes},
    {"any bytes, seed 2", 2, RandomInput::AnyBytes},
    {"any bytes but a closing brace, seed 3", 3, RandomInput::NoClosingBrace},
    {"well-formed document, seed 4", 4, RandomInput::WellFormed},
    {"well-formed document, seed 5", 5, RandomInput::WellFormed},
    {"well-formed document, seed 6", 6, RandomInput::WellFormed},
};

constexpr std::size_t randomLength = 1 << 20;

// Words that act where they stand, and words that make their group a destination.
const char *const bodyWords[] = {
    "b",         "ul",      "i",        "li",       "ri",        "fi",        "cols",     "fs",
    "sbknone",   "sbkcol",  "sbkeven",  "sbkodd",   "sbkpage",   "pgnx",      "pgny",     "pgndec",
    "pgnucrm",   "pgnlcrm", "pgnucltr", "pgnlcltr", "qc",        "ql",        "qr",       "qj",
    "paperw",    "paperh",  "margl",    "margr",    "margt",     "margb",     "pgnstart", "facingp",
    "landscape", "par",     "line",     "tab",      "ldblquote", "rdblquote", "pard",     "plain",
    "sectd",     "intbl",   "trowd",    "cellx",    "row",       "cell",      "clmgf",    "clmrg",
    "clvmgf",    "clvmrg",  "lastrow",  "f",        "cb",        "cf",        "red",      "green",
    "blue",      "froman",  "fswiss",   "fnil",     "fmodern",   "fscript",   "fdecor",   "ftech",
    "fbidi",     "ulnone",  "rtf",      "ansi",     "deff",      "u",         "uc",       "unknown",
};
const char *const destinationWords[] = {
    "fonttbl",  "fonttbl",  "fonttbl",    "colortbl",   "colortbl", "colortbl", "author",
    "buptim",   "comment",  "creatim",    "doccomm",    "footer",   "footerf",  "footerl",
    "footerr",  "footnote", "ftncn",      "ftnsep",     "ftnsepc",  "header",   "headerf",
    "headerl",  "headerr",  "info",       "keywords",   "operator", "pict",     "printim",
    "private1", "revtim",   "rxe",        "stylesheet", "subject",  "tc",       "title",
    "txe",      "xe",       "*\\unknown", "*\\b",
};

std::string wellFormedDocument(std::mt19937 &random) {
    const auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random()) % n; };
    const char *const parameters[] = {"",     "0",           "1",          "2",
                                      "3",    "-1",          "24",         "100",
                                      "1440", "-2147483648", "2147483647", "99999999999"};
    std::string doc = "{";
    int depth = 1;
    while (doc.size() < randomLength) {
        const uint32_t pick = below(100);
        if (pick < 30) {
            // Text: any byte that is not structure, semicolons often, for the two tables.
            for (uint32_t n = 1 + below(20); n > 0; --n) {
                char c;
                do
                    c = below(8) == 0 ? ';' : static_cast<char>(below(256));
                while (c == '{' || c == '}' || c == '\\');
                doc += c;
            }
        } else if (pick < 65) {
            doc += '\\';
            doc += bodyWords[below(static_cast<uint32_t>(std::size(bodyWords)))];
            doc += parameters[below(static_cast<uint32_t>(std::size(parameters)))];
            if (below(2) == 0)
                doc += ' ';
        } else if (pick < 70) {
            static const char symbols[] = "{}\\~-_|:\n\r\0";
            doc += '\\';
            doc += symbols[below(sizeof symbols - 1)];
        } else if (pick < 75) {
            static const char hex[] = "0123456789abcdefABCDEF";
            doc += "\\'";
            doc += hex[below(sizeof hex - 1)];
            doc += hex[below(sizeof hex - 1)];
        } else if (pick < 77) {
            const uint32_t n = below(12);
            doc += "\\bin" + std::to_string(n) + " ";
            for (uint32_t i = 0; i < n; ++i)
                doc += static_cast<char>(below(256));
        } else if (pick < 87 && depth < 300) {
            doc += '{';
            if (below(6) == 0) {
                doc += '\\';
                doc += destinationWords[below(static_cast<uint32_t>(std::size(destinationWords)))];
            }
            ++depth;
        } else if (depth > 1) {
            doc += '}';
            --depth;
        }
    }
    return doc + std::string(static_cast<std::size_t>(depth), '}');
}

std::string randomDocument(const RandomInput &input) {
    std::mt19937 random(input.seed);
    if (input.kind == RandomInput::WellFormed)
        return wellFormedDocument(random);
    std::string bytes(randomLength, '\0');
    for (char &c : bytes) {
        do
            c = static_cast<char>(random() & 0xFF);
        while (input.kind == RandomInput::NoClosingBrace && c == '}');
    }
    return bytes;
}

bool possibleResult(int code) {
    return code == ResultOk || code == ResultUnbalancedClose || code == ResultOutOfMemory ||
           code == ResultUnclosedGroup || code == ResultBadHexDigit ||
           code == ResultEndOfFileInControlWord;
}

class RandomInputTest : public testing::TestWithParam<RandomInput> {};

TEST_P(RandomInputTest, GivesAPossibleResultTheSameEveryTime) {
    robustness::TempDir dir;
    const std::string document = randomDocument(GetParam());
#if defined(_WIN32)
    if (GetParam().kind == RandomInput::WellFormed && document.find('\x1a') != std::string::npos)
        GTEST_SKIP() << "byte 0x1A ends the input in the text mode of the Windows C library";
#endif
    const Converted first = convert(dir, document);
    EXPECT_TRUE(possibleResult(first.code)) << "result " << first.code;
    if (GetParam().kind == RandomInput::WellFormed) {
        EXPECT_EQ(first.code, ResultOk);
    }
    const Converted second = convert(dir, document);
    EXPECT_EQ(second.code, first.code);
    EXPECT_TRUE(second.output == first.output) << "a second conversion wrote other bytes";

    // A skipped group at the top level leaves the reader as it was.
    const std::string shifted = "{\\*\\skipped" + std::string(12'345, ' ') + "}" + document;
    const Converted moved = convert(dir, shifted);
    EXPECT_EQ(moved.code, first.code);
    EXPECT_TRUE(moved.output == first.output) << "moving the document changed its output";

    // Deep inside groups that end with the formatting of the top level, the document's groups
    // are saved where the outermost levels are not, and read back the same.
    if (GetParam().kind == RandomInput::WellFormed) {
        constexpr std::size_t outerLevels = 101; // odd: the innermost one turns bold off
        const Converted nested =
            convert(dir, switchingNest(outerLevels) + document + repeat("}", outerLevels));
        EXPECT_EQ(nested.code, first.code);
        EXPECT_TRUE(nested.output == first.output) << "nesting the document changed its output";
    }
}

std::string randomName(const testing::TestParamInfo<RandomInput> &info) {
    return robustness::testName(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Bytes, RandomInputTest, testing::ValuesIn(randomInputs), randomName);

#if !defined(_WIN32)
// A failed write ends the conversion at once. The document comes through a pipe, without end as
// far as the reader knows; the output is a full device, whose first write fails. The reader
// must give up within a few blocks of its input instead of draining the pipe.
TEST(WriteFailure, EndsTheConversionWithoutReadingOn) {
    if (!robustness::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    robustness::TempDir dir;
    const std::string pipe = dir.file("in.rtf");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The writer learns that the reader has gone from a failed write, not from a signal.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);

    constexpr std::size_t offeredAtMost = std::size_t{256} << 20;
    std::atomic<std::size_t> offered{0};
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        std::string block = "{\\b ";
        while (block.size() < 65536)
            block += "some text ";
        while (offered < offeredAtMost) {
            const ssize_t put = ::write(fd, block.data(), block.size());
            if (put <= 0)
                break;
            offered += static_cast<std::size_t>(put);
        }
        ::close(fd);
    });
    const int code = vintrel(pipe.c_str(), "/dev/full");
    writer.join();
    std::signal(SIGPIPE, previous);

    EXPECT_EQ(code, ResultOutputWriteFailed);
    EXPECT_LT(offered.load(), std::size_t{4} << 20)
        << "the reader went on reading after the output had failed";
}
#endif

} // namespace
