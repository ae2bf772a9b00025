// The converter against the reference built from the same sources with every fast path off
// (the bytes read one at a time, the control words found by a search of the table, the tags
// compared at every character): both must give the same result and the same bytes for every
// document. The documents are generated from every control word of the table, text with the
// bytes the fast paths stop at, escapes, binary data, tables and long runs that cross the
// reader's input blocks; the shared real-world documents and conformance inputs are compared
// too when they are there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion.h"
#include "fuzz-common.h"
#include "plain-tags.h"
#include "reader/control-words.h"
#include "reference-conversion.h"
#include "scan-levels.h"

namespace {

/// Where two outputs first differ, with some bytes of each around it.
std::string firstDifference(const std::string &got, const std::string &expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    const std::size_t from = at < 40 ? 0 : at - 40;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at byte " + std::to_string(at) +
           ":\n  converter: " + testing::PrintToString(got.substr(from, 100)) +
           "\n  reference: " + testing::PrintToString(expected.substr(from, 100));
}

/// Converts `document` with both converters; true when they agree. With `boundaryAt`, the
/// converter gets the document behind a skipped group, which changes nothing, that puts the
/// boundary of two input blocks before that byte of the document.
testing::AssertionResult agree(const std::string &document,
                               std::size_t boundaryAt = std::string::npos,
                               vtl::TextForm form = vtl::TextForm::Bytes) {
    const auto *data = reinterpret_cast<const uint8_t *>(document.data());
    vtl::fuzz::Conversion converted;
    if (boundaryAt == std::string::npos) {
        converted = vtl::fuzz::convertInMemory(data, document.size(), form);
    } else {
        const std::size_t padding =
            vtltest::inputBlock - boundaryAt % vtltest::inputBlock + vtltest::inputBlock;
        const std::string shifted =
            "{\\*\\padding" + std::string(padding - 12, ' ') + "}" + document;
        converted = vtl::fuzz::convertInMemory(reinterpret_cast<const uint8_t *>(shifted.data()),
                                               shifted.size(), form);
    }
    std::string referenceOutput;
    const int referenceResult =
        form == vtl::TextForm::Utf8
            ? convertUtf8WithoutFastPaths(data, document.size(), referenceOutput)
            : convertWithoutFastPaths(data, document.size(), referenceOutput);
    if (converted.result != referenceResult)
        return testing::AssertionFailure()
               << "result " << converted.result << ", reference " << referenceResult;
    if (converted.output != referenceOutput)
        return testing::AssertionFailure() << firstDifference(converted.output, referenceOutput);
    return testing::AssertionSuccess();
}

/// A small generator with a fixed sequence on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    /// A number from 0 to n - 1.
    std::size_t below(std::size_t n) { return next() % n; }
    bool oneIn(std::size_t n) { return below(n) == 0; }

private:
    uint64_t state;
};

/// Builds documents from the pieces the reader tells apart, nested in groups.
class DocumentGenerator {
public:
    explicit DocumentGenerator(uint64_t seed) : random(seed) {}

    /// A document of at least about `size` bytes, in one outer group that is sometimes left
    /// open.
    std::string document(std::size_t size) {
        std::string out = "{";
        while (out.size() < size)
            piece(out, 1);
        if (!random.oneIn(20))
            out += '}';
        return out;
    }

private:
    void piece(std::string &out, int depth) {
        switch (random.below(16)) {
        case 0:
        case 1:
        case 2:
        case 3:
            text(out, 1 + random.below(random.oneIn(30) ? 3000 : 12));
            break;
        case 4:
        case 5:
        case 6:
            knownWord(out);
            break;
        case 7:
            unknownWord(out);
            break;
        case 8:
            symbol(out);
            break;
        case 9:
            hexEscape(out);
            break;
        case 10:
        case 11:
            if (depth < 12) {
                // Now and then a destination: one of the table's, or an unknown one after \*.
                out += '{';
                if (random.oneIn(4))
                    destinationWord(out);
                else if (random.oneIn(4))
                    out += "\\*";
                for (std::size_t n = random.below(6); n > 0; --n)
                    piece(out, depth + 1);
                out += '}';
            }
            break;
        case 12:
            tableRow(out);
            break;
        case 13:
            documentTables(out);
            break;
        case 14:
            binary(out);
            break;
        default:
            if (random.oneIn(10))
                longRun(out);
            break;
        }
    }

    // Bytes that print as themselves and those the plain runs stop at or treat apart.
    void text(std::string &out, std::size_t length) {
        static const char bytes[] = "abcxyzABC019;.,-'\"  \n\r\t\x80\xe9\xff";
        for (std::size_t i = 0; i < length; ++i) {
            if (random.oneIn(200))
                out += '\0';
            else
                out += bytes[random.below(sizeof bytes - 1)];
        }
    }

    void parameter(std::string &out) {
        switch (random.below(8)) {
        case 0:
        case 1:
            break;
        case 2:
            out += '-';
            [[fallthrough]];
        case 3:
        case 4:
            out += std::to_string(random.below(3000));
            break;
        case 5:
            out += std::to_string(random.below(4));
            break;
        case 6:
            out += random.oneIn(2) ? "-" : "";
            for (std::size_t n = 8 + random.below(14); n > 0; --n)
                out += static_cast<char>('0' + random.below(10));
            break;
        default:
            out += '-';
            break;
        }
        const std::size_t delimiter = random.below(4);
        if (delimiter == 0)
            out += ' ';
        else if (delimiter == 1)
            out += '\n';
    }

    // A word of the table with a parameter or none. Destinations come at the start of groups,
    // \bin with its data and \' with its digits, from the functions below.
    void knownWord(std::string &out) {
        const vtl::ControlWord &row = vtl::controlWords[random.below(vtl::controlWordCount)];
        const std::string keyword = row.keyword;
        if (row.kind == vtl::KindDestination || keyword == "bin" || keyword == "'" ||
            keyword == "*")
            return;
        word(out, keyword);
    }

    void destinationWord(std::string &out) {
        for (;;) {
            const vtl::ControlWord &row = vtl::controlWords[random.below(vtl::controlWordCount)];
            if (row.kind == vtl::KindDestination)
                return word(out, row.keyword);
        }
    }

    void word(std::string &out, const std::string &keyword) {
        out += '\\';
        out += keyword;
        if (keyword.size() > 1 || (keyword[0] >= 'a' && keyword[0] <= 'z'))
            parameter(out);
    }

    void unknownWord(std::string &out) {
        static const char *const words[] = {"foo", "u", "lquote", "pntext", "listtext", "upr"};
        out += '\\';
        if (random.oneIn(6)) {
            for (std::size_t n = 10 + random.below(30); n > 0; --n)
                out += static_cast<char>('a' + random.below(26));
        } else {
            out += words[random.below(std::size(words))];
        }
        parameter(out);
    }

    void symbol(std::string &out) {
        static const char symbols[] = "~{}\\-_:|\n\r0";
        out += '\\';
        out += symbols[random.below(sizeof symbols - 1)];
    }

    void hexEscape(std::string &out) {
        static const char digits[] = "0123456789abcdefABCDEF";
        out += "\\'";
        // Now and then a digit that is none, which stops the conversion.
        out += random.oneIn(400) ? 'g' : digits[random.below(sizeof digits - 1)];
        out += digits[random.below(sizeof digits - 1)];
    }

    void tableRow(std::string &out) {
        out += "\\trowd";
        const std::size_t cells = 1 + random.below(4);
        for (std::size_t i = 0; i < cells; ++i) {
            if (random.oneIn(4))
                out += random.oneIn(2) ? "\\clvmgf" : "\\clvmrg";
            out += "\\cellx" + std::to_string((i + 1) * 100 + random.below(3) * 50);
        }
        for (std::size_t i = 0; i < cells; ++i) {
            out += "\\intbl ";
            if (random.oneIn(3))
                knownWord(out);
            text(out, random.below(20));
            out += "\\cell ";
        }
        if (!random.oneIn(5))
            out += "\\row";
        if (random.oneIn(2))
            out += "\\pard ";
    }

    void documentTables(std::string &out) {
        if (random.oneIn(2)) {
            out += "{\\fonttbl";
            for (std::size_t n = random.below(4); n > 0; --n) {
                out += "{\\f" + std::to_string(random.below(5));
                out += random.oneIn(2) ? "\\froman " : "\\fswiss ";
                text(out, random.below(12));
                out += random.oneIn(5) ? "}" : ";}";
            }
            out += '}';
        } else {
            out += "{\\colortbl;";
            for (std::size_t n = random.below(4); n > 0; --n)
                out += "\\red" + std::to_string(random.below(300)) + "\\green" +
                       std::to_string(random.below(256)) + "\\blue" +
                       std::to_string(random.below(256)) + ";";
            out += '}';
        }
    }

    void binary(std::string &out) {
        const std::size_t count = random.below(6);
        out += "\\bin" + std::to_string(count) + " ";
        static const char bytes[] = "{}\\ab\n\r\0";
        for (std::size_t i = 0; i < count; ++i)
            out += bytes[random.below(sizeof bytes - 1)];
    }

    // Long stretches, so that words, escapes and runs of text fall on the boundaries of the
    // reader's input blocks and of the writer's output blocks.
    void longRun(std::string &out) {
        const std::size_t length = 1000 + random.below(70000);
        switch (random.below(3)) {
        case 0:
            text(out, length);
            break;
        case 1:
            out += "{\\*\\skipped ";
            text(out, length);
            out += '}';
            break;
        default:
            for (std::size_t n = length / 16; n > 0; --n)
                out += random.oneIn(2) ? "\\b\\i0\\fs20 x" : "\\'e9\\b0\\f1 ";
            break;
        }
    }

    Random random;
};

// Every test below runs once at each width of the byte scans, so that the narrower scans are
// held against the reference on a processor that has wider ones too.
class Differential : public vtltest::AtScanLevel {};

// Many small documents, each also with an input-block boundary inside and cut short, and some
// long ones that span several input blocks.
TEST_P(Differential, GeneratedDocuments) {
    for (uint64_t seed = 0; seed < 300; ++seed) {
        DocumentGenerator generator(seed);
        const std::string document = generator.document(seed % 25 == 0 ? 200000 : 2000);
        ASSERT_TRUE(agree(document)) << "document of seed " << seed;
        const std::size_t cut = static_cast<std::size_t>(seed * 7919) % (document.size() + 1);
        ASSERT_TRUE(agree(document, cut))
            << "document of seed " << seed << " with a block boundary before byte " << cut;
        ASSERT_TRUE(agree(document.substr(0, cut)))
            << "document of seed " << seed << " cut after " << cut << " bytes";
    }
}

// A run of plain text copied into the output block until it is full, then into the next: every
// byte of a stretch with repeated spaces, line ends and a zero byte falls at the end of the
// block once.
TEST_P(Differential, PlainTextAcrossOutputBlocks) {
    using namespace std::string_literals;
    const std::string stretch = "a  b c\n  d \r\n e\0f   g h"s;
    const std::size_t before = vtltest::outputBlock - (sizeof vtltest::plainTags - 1);
    for (std::size_t shift = 0; shift <= stretch.size() + 2; ++shift) {
        const std::string document =
            "{" + std::string(before - stretch.size() + shift, 'x') + stretch + "}";
        ASSERT_TRUE(agree(document)) << "the stretch " << shift << " bytes before the block end";
    }
}

// Escapes inside a run of plain text, which the run prints itself when they print as
// themselves: one at every distance from the start of the run across three blocks of 32 bytes,
// after text or after words and single spaces, with a second one at distances around a block
// after it, or with the end of an input block cut into it. The escapes are of bytes that print as
// themselves, of those that print otherwise (a zero byte, a space before or after a space), with
// a digit that is none, and cut short; and in a \* context, which an escape ends: the unknown
// word after it is no longer skipped.
TEST_P(Differential, EscapesInPlainText) {
    static const char *const escapes[] = {"\\'e9",  "\\'C4", " \\'7f ", "\\'00", " \\'20",
                                          "\\'20 ", "\\'20", "\\'4g",   "\\'e}"};
    static const int seconds[] = {-1, 0, 1, 24, 25, 26, 27, 28, 31};
    const std::string filler =
        "Strasse Muller, resume: cafe, the facade of the old town, and   more of it\n"
        "naive cooperate deja vu\r\n for the invoice and the quarterly report of the year ";
    std::string words;
    while (words.size() < filler.size())
        words += "a ";
    for (const std::string &before : {filler, words}) {
        for (const char *escape : escapes) {
            for (std::size_t at = 0; at < 100; ++at) {
                for (const int second : seconds) {
                    // The first letter prints the tags; the run starts after it.
                    std::string run = before.substr(0, at) + escape;
                    if (second >= 0)
                        run += filler.substr(0, static_cast<std::size_t>(second)) + "\\'e9";
                    run += filler;
                    const std::string where = std::string("the escape ") + escape + " " +
                                              std::to_string(at) + " bytes into the run, " +
                                              "the second " + std::to_string(second) +
                                              " bytes after it, after " + before.substr(0, 8);
                    ASSERT_TRUE(agree("{x" + run + "}")) << where;
                    ASSERT_TRUE(agree("{x{\\*" + run + "\\foo z}" + filler + "}"))
                        << where << ", after \\*";
                    if (second >= 0 || at > 40)
                        continue;
                    for (std::size_t cut = 0; cut <= 4; ++cut)
                        ASSERT_TRUE(agree("{x" + run + "}", 2 + at + cut))
                            << where << ", the input block ending " << cut << " bytes into it";
                }
            }
        }
    }
}

// Formatted tags written again and again: more sizes, indents, fonts and colors than the writer
// keeps texts for, fonts and colors stored after their first use, a name too long to keep, in
// running text and in the cells of tables, and with text of every length before them, so that
// the output block ends in every part of a tag.
TEST_P(Differential, RepeatedFormattedTags) {
    Random random(7);
    std::string body;
    for (int i = 0; i < 3000; ++i) {
        const std::string number = std::to_string(random.below(40));
        switch (random.below(8)) {
        case 0:
            body += "\\fs" + number;
            break;
        case 1:
            body += "\\fi-" + number + "0";
            break;
        case 2:
        case 3:
            body += (random.oneIn(2) ? "\\f" : "\\cf") + number;
            break;
        case 4:
            body += "{\\fonttbl{\\f" + number + "\\fmodern F" + std::to_string(i) + ";}}";
            break;
        case 5:
            body += "{\\colortbl\\red" + number + "\\blue" + std::to_string(i % 256) + ";}";
            break;
        case 6:
            body += random.oneIn(2) ? "\\trowd\\cellx100\\intbl " : "\\cell\\row\\pard ";
            break;
        default:
            break;
        }
        body += " x";
    }
    const std::string header = "{\\rtf1{\\fonttbl{\\f0 A;}{\\f1\\froman " + std::string(60, 'L') +
                               ";}}{\\colortbl;\\red1;\\green2;}";
    for (std::size_t before = 0; before < 64; before += 9) {
        const std::string document = header + std::string(before, 'y') + body + "}";
        ASSERT_TRUE(agree(document)) << before << " bytes of text before";
        ASSERT_TRUE(agree(document, document.size() / 3 + before))
            << before << " bytes of text before, with a block boundary";
    }
}

// ---- Text right after a change of formatting ----------------------------------------------
// The body text that follows a control word or a group is printed straight from the word
// reader, its tags first: every kind of word before every kind of byte (a
// brace, a backslash or a line end must not take the tags before the text they lead to), with
// the text going to the output, into a table cell or out of a finished table, before any group
// is open and before the first tags, in the font table and in skipped groups, and with the
// input block ending at every byte around the word.
TEST(Differential, TextRightAfterFormatting) {
    const std::string words[] = {
        "\\b",
        "\\b0",
        "\\i\\ul",
        "\\fs28",
        "\\f1",
        "\\cf2",
        "\\fi-300",
        "\\qc",
        "\\plain",
        "\\pard",
        "\\intbl",
        "\\cols2",
        "\\unknown",
        "\\li720",
        "\\*\\foo",
        "\\row\\pard",
        "\\cell",
        "\\b\\b0",
        "\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\b",
        "\\'\\b", // an escape that a word cuts short: the text after it is its digit
        "\\'\\unknown",
    };
    const std::string after[] = {
        "x",       " x",   "  x",      " ",     "\\'e9x",      "\\'00x",
        "\\'20 x", "\\~x", "{x}",      "}x{",   "\\par x",     "\\\\x",
        "\r\nx",   "\tx",  "\\fs20 x", "\\'zz", "{\\plain x}", "\n{\\plain x}",
    };
    const std::string places[] = {
        "{\\rtf1{\\fonttbl{\\f1\\froman Times;}}{\\colortbl;\\red9;\\blue3;}a @ b}",
        "{\\rtf1 a @ b}",
        "a @ b{x}",
        "{\\rtf1 \\trowd\\cellx100\\intbl a @ b\\cell\\row\\pard c}",
        "{\\rtf1 \\trowd\\cellx100\\intbl a\\cell\\row @ b}",
        "{\\rtf1{\\fonttbl{\\f1 A@ B;}} c}",
        "{\\rtf1{\\*\\skipped @ b} c}",
        "{\\rtf1{\\b a}@ b}",
    };
    const std::string tail = "{\\*\\tail" + std::string(100, ' ') + "}";
    for (const std::string &place : places) {
        const std::size_t at = place.find('@');
        for (const std::string &word : words) {
            for (const std::string &text : after) {
                // The words are read in the buffer when enough bytes follow them.
                const std::string document =
                    place.substr(0, at) + word + " " + text + place.substr(at + 1) + tail;
                ASSERT_TRUE(agree(document)) << document;
                for (std::size_t cut = at; cut <= at + word.size() + 3; ++cut)
                    ASSERT_TRUE(agree(document, cut))
                        << document << ", the block ending at " << cut;
            }
        }
    }
}
// ---- end of text right after a change of formatting ----------------------------------------

// Every document of a folder and below, in both forms of the markup.
void expectFolderAgrees(const char *folder) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << folder;
    for (const auto &path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::string document((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        ASSERT_TRUE(agree(document)) << path;
        ASSERT_TRUE(agree(document, std::string::npos, vtl::TextForm::Utf8)) << path << " (UTF-8)";
    }
}

// ---- the UTF-8 form ------------------------------------------------------------------------

// Text of the UTF-8 form with every input-block boundary: pairs of double-byte pages raw and as
// escapes, split by line ends; \u with and without fallbacks, surrogates, \uc in groups; fonts of
// other charsets; and the same with the boundary before each byte, where a pair or a fallback
// is read on past the block.
TEST_P(Differential, Utf8TextAcrossInputBlocks) {
    const std::string documents[] = {
        "{\\rtf1\\ansi\\ansicpg936 \xC4\xE3\\'ba\\'c3 \\'c4\r\n\\'e3 \xC4\\'e3 x\\'c4}",
        "{\\ansicpg932 \\'82\\'a0\\'95\\\\\\'95\\'5c\\'82 x\\'b1\\'83A}",
        "{\\uc2 a\\u21654\\'c4\\'e3x{\\uc0\\u233?}\\u233??y\\u233{z}\\u-10179\\'3f\\'3f"
        "\\u-8704\\'3f\\'3f\\uc1 \\u-10179?\r\n\\u-8704?\\u-10179?\\b b\\u233\\par q}",
        "{{\\fonttbl{\\f0\\fcharset204 A;}{\\f1\\fcharset134 \\'cb\\'ce;}{\\f2 \\u23435?;}}"
        "\\f0\\'e9\\'cf\\f1\\'c4\\'e3\\f2\\'e9\\mac\\'8e}",
    };
    for (const std::string &document : documents) {
        SCOPED_TRACE(document);
        ASSERT_TRUE(agree(document, std::string::npos, vtl::TextForm::Utf8));
        for (std::size_t at = 0; at <= document.size(); ++at)
            ASSERT_TRUE(agree(document, at, vtl::TextForm::Utf8)) << "boundary before byte " << at;
    }
}

// The fuzzers' own corpus and the inputs that once made them fail, found beside this file.
TEST_P(Differential, FuzzerCorpora) {
    const std::filesystem::path fuzz =
        std::filesystem::path(__FILE__).parent_path() / ".." / "fuzz";
    expectFolderAgrees((fuzz / "corpus").string().c_str());
    expectFolderAgrees((fuzz / "regressions").string().c_str());
}

#if defined(VINTREL_SHARED_CORPUS)
TEST_P(Differential, SharedDocuments) { expectFolderAgrees(VINTREL_SHARED_CORPUS); }
#endif

#if defined(VINTREL_SHARED_CONFORMANCE)
TEST_P(Differential, ConformanceInputs) { expectFolderAgrees(VINTREL_SHARED_CONFORMANCE); }
#endif

INSTANTIATE_TEST_SUITE_P(Levels, Differential, testing::ValuesIn(vtltest::scanLevels()),
                         vtltest::scanLevelParamName);

} // namespace
