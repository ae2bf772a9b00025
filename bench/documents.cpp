// The four benchmark documents. Each is built from a fixed-seed pseudo-random sequence, so a
// size always gives the same file, and streamed out in small blocks so that generating a large
// document takes no more memory than a small one.
#include "documents.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace vtlbench {

namespace {

// Words of running text; a few carry bytes above 0x7F, which the rich document writes as \'hh
// escapes.
// clang-format off
constexpr const char *words[] = {
    "the", "of", "and", "a", "to", "in", "is", "that", "for", "it", "as", "was", "with", "be",
    "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
    "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
    "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "document",
    "paragraph", "formatting", "converter", "benchmark", "measurement", "throughput", "memory",
    "section", "column", "margin", "table", "header", "footer", "letter", "customer", "invoice",
    "quarterly", "report", "summary", "agreement", "between", "parties", "hereinafter",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): "fa\xe7" "ade" ends the escape
    "caf\xe9", "na\xefve", "r\xe9sum\xe9", "fa\xe7" "ade", "M\xfcller", "se\xf1or", "\xe9t\xe9",
    "Stra\xdf" "e", "co\xf6perate", "d\xe9j\xe0",
};
// clang-format on
constexpr std::size_t wordCount = std::size(words);

/// A small fast generator (xorshift64*): the same seed gives the same document everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    /// A number from 0 to `bound` - 1.
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>((next() >> 32) % bound); }

private:
    uint64_t state;
};

/// Streams the document to its file through a small block and counts its bytes.
class DocumentWriter {
public:
    explicit DocumentWriter(std::FILE *f) : file(f) {}
    ~DocumentWriter() { flush(); }
    DocumentWriter(const DocumentWriter &) = delete;
    DocumentWriter &operator=(const DocumentWriter &) = delete;

    void put(char c) {
        if (used == sizeof block)
            flush();
        block[used++] = c;
    }
    void write(const char *text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i)
            put(text[i]);
    }
    void write(const char *text) { write(text, std::strlen(text)); }
    void number(int64_t n) {
        char digits[24];
        const int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
        write(digits, static_cast<std::size_t>(length));
    }
    /// A control word with a parameter, such as \fs24, followed by nothing.
    void word(const char *name, int64_t n) {
        put('\\');
        write(name);
        number(n);
    }
    void flush() {
        if (used > 0 && std::fwrite(block, 1, used, file) != used)
            failed = true;
        total += used;
        used = 0;
    }
    uint64_t written() const { return total + used; }
    bool ok() const { return !failed; }

private:
    std::FILE *file;
    char block[64 * 1024];
    std::size_t used = 0;
    uint64_t total = 0;
    bool failed = false;
};

// Writes one word as plain bytes, or with \'hh escapes for the bytes above 0x7F.
void writeWord(DocumentWriter &out, const char *word, bool escape) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    for (const char *p = word; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (escape && byte >= 0x80) {
            out.write("\\'");
            out.put(hexDigits[byte >> 4]);
            out.put(hexDigits[byte & 0xF]);
        } else {
            out.put(*p);
        }
    }
}

// Writes `count` words of running text separated by spaces, with a full stop now and then and
// an occasional double space.
void writeWords(DocumentWriter &out, Random &random, uint32_t count, bool escape) {
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            const uint32_t pick = random.below(64);
            if (pick == 0)
                out.write(".  ");
            else if (pick < 5)
                out.write(". ");
            else if (pick == 5)
                out.write(", ");
            else
                out.put(' ');
        }
        writeWord(out, words[random.below(static_cast<uint32_t>(wordCount))], escape);
    }
}

// Long paragraphs with a bold or italic word in a few of them.
void writeText(DocumentWriter &out, uint64_t size) {
    Random random(0x7465787431ull);
    out.write("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}"
              "{\\colortbl;\\red0\\green0\\blue0;}\r\n\\pard\\plain\\f0\\fs24 ");
    while (out.written() < size) {
        writeWords(out, random, 150 + random.below(400), false);
        if (random.below(4) == 0) {
            out.write(random.below(2) == 0 ? " \\b " : " \\i ");
            writeWords(out, random, 1 + random.below(3), false);
            out.write(random.below(2) == 0 ? "\\b0 " : "\\i0 ");
        } else {
            out.put(' ');
        }
        writeWords(out, random, 50 + random.below(200), false);
        out.write(".\\par\r\n");
    }
    out.write("}\r\n");
}

// The document head a word processor writes: font, color and style tables, generator and
// document information.
void writeRichHeader(DocumentWriter &out) {
    out.write(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033\\deflangfe1033"
        "{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2 Times New Roman;}"
        "{\\f1\\fswiss\\fcharset0\\fprq2 Arial;}{\\f2\\fmodern\\fcharset0\\fprq1 Courier New;}"
        "{\\f3\\fswiss\\fcharset0\\fprq2 Calibri;}{\\f4\\froman\\fcharset2\\fprq2 Symbol;}}\r\n"
        "{\\colortbl;\\red0\\green0\\blue0;\\red192\\green0\\blue0;\\red0\\green0\\blue255;"
        "\\red0\\green128\\blue0;\\red128\\green128\\blue128;\\red31\\green73\\blue125;}\r\n"
        "{\\stylesheet{\\ql \\li0\\ri0\\sa200\\sl276\\slmult1\\widctlpar\\f0\\fs24\\lang1033 "
        "\\snext0 Normal;}{\\s1\\ql \\li0\\ri0\\sb480\\keepn\\b\\f1\\fs32\\cf6 "
        "\\sbasedon0 \\snext0 heading 1;}{\\*\\cs10 \\additive \\ssemihidden "
        "Default Paragraph Font;}}\r\n"
        "{\\*\\generator Bench Writer 1.0 build 2024;}"
        "{\\info{\\title Quarterly report}{\\author Bench}{\\operator Bench}"
        "{\\creatim\\yr2024\\mo1\\dy15\\hr9\\min30}{\\revtim\\yr2024\\mo1\\dy15\\hr10\\min5}"
        "{\\version1}{\\nofpages3}{\\nofwords1200}{\\nofchars6800}}\r\n"
        "\\paperw12240\\paperh15840\\margl1440\\margr1440\\margt1440\\margb1440"
        "\\gutter0\\ltrsect\\widowctrl\\ftnbj\\aenddoc\\formshade\\viewkind1\\viewscale100"
        "\\pgbrdrhead\\pgbrdrfoot\\fet0\\sectd \\linex0\\endnhere\\sectdefaultcl\r\n");
}

// A picture: its properties and a few kilobytes of hex data in lines, as word processors
// embed images.
void writePicture(DocumentWriter &out, Random &random) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    out.write("{\\*\\shppict{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0"
              "\\piccropb0\\picw1000\\pich800\\picwgoal600\\pichgoal480\\pngblip\\bliptag");
    out.number(static_cast<int64_t>(random.below(1u << 30)));
    out.write("\r\n");
    const uint32_t lines = 16 + random.below(48);
    for (uint32_t line = 0; line < lines; ++line) {
        for (int i = 0; i < 64; ++i) {
            const uint64_t byte = random.next() >> 56;
            out.put(hexDigits[byte >> 4]);
            out.put(hexDigits[byte & 0xF]);
        }
        out.write("\r\n");
    }
    out.write("}}");
}

// One formatting run: a group with the run's character formatting, bracketed by the revision
// and language words a word processor repeats on every run.
void writeRun(DocumentWriter &out, Random &random, uint32_t rsid) {
    out.write("{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 ");
    switch (random.below(8)) {
    case 0:
        out.write("\\b");
        break;
    case 1:
        out.write("\\i");
        break;
    case 2:
        out.write("\\ul");
        break;
    case 3:
        out.word("f", random.below(4));
        out.word("fs", 18 + 2 * random.below(6));
        break;
    case 4:
        out.word("cf", 1 + random.below(6));
        break;
    case 5:
        out.write("\\b\\i");
        out.word("cf", 2);
        break;
    default:
        break;
    }
    out.word("insrsid", rsid);
    out.put(' ');
    if (random.below(6) == 0)
        out.write("\\ldblquote ");
    writeWords(out, random, 3 + random.below(14), true);
    if (random.below(10) == 0)
        out.write("\\tab ");
    out.write("}");
}

// Paragraphs of formatting runs, with bookmarks, fields and now and then a picture.
void writeRich(DocumentWriter &out, uint64_t size) {
    Random random(0x7269636832ull);
    writeRichHeader(out);
    uint32_t paragraph = 0;
    while (out.written() < size) {
        const uint32_t rsid = 1000000 + random.below(9000000);
        const bool heading = paragraph % 25 == 0;
        out.write("\\pard\\plain \\ltrpar");
        out.write(heading ? "\\s1\\ql " : "\\s0\\ql ");
        out.write("\\li0\\ri0\\sa200\\sl276\\slmult1\\widctlpar\\wrapdefault\\aspalpha\\aspnum"
                  "\\faauto\\adjustright\\rin0\\lin0\\itap0 ");
        if (random.below(5) == 0)
            out.word("fi", 360);
        if (random.below(7) == 0)
            out.write("\\qj ");
        out.write("\\rtlch\\fcs1 \\af0\\afs24\\alang1025 \\ltrch\\fcs0 "
                  "\\f0\\fs24\\lang1033\\langfe1033\\cgrid\\langnp1033\\langfenp1033 ");
        if (heading) {
            out.write("{\\*\\bkmkstart _Toc");
            out.number(paragraph);
            out.write("}{\\b\\f1\\fs32\\cf6 ");
            writeWords(out, random, 3 + random.below(5), true);
            out.write("}{\\*\\bkmkend _Toc");
            out.number(paragraph);
            out.write("}");
        } else {
            const uint32_t runs = 4 + random.below(12);
            for (uint32_t run = 0; run < runs; ++run) {
                writeRun(out, random, rsid);
                if (random.below(3) == 0) {
                    out.put(' ');
                    writeWords(out, random, 2 + random.below(10), true);
                    out.put(' ');
                }
                if (random.below(40) == 0) {
                    out.write("{\\field{\\*\\fldinst {\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 "
                              "HYPERLINK \"https://example.invalid/page\" }}{\\fldrslt {"
                              "\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\cs15\\ul\\cf3 ");
                    writeWords(out, random, 2, true);
                    out.write("}}}");
                }
            }
        }
        if (paragraph % 40 == 17)
            writePicture(out, random);
        out.write("{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\par }\r\n");
        ++paragraph;
    }
    out.write("}\r\n");
}

// One table of two to five columns and several rows, with vertical merges in some columns.
void writeOneTable(DocumentWriter &out, Random &random) {
    const uint32_t columns = 2 + random.below(4);
    const uint32_t rows = 2 + random.below(7);
    // For each column the row in which a vertical merge starts and how many rows it covers.
    uint32_t mergeStart[5];
    uint32_t mergeRows[5];
    for (uint32_t c = 0; c < columns; ++c) {
        mergeStart[c] = random.below(rows);
        mergeRows[c] = random.below(3) == 0 ? 0 : random.below(rows - mergeStart[c]);
    }
    for (uint32_t r = 0; r < rows; ++r) {
        out.write("\\trowd \\irow");
        out.number(r);
        out.write("\\irowband");
        out.number(r);
        out.write("\\ltrrow\\ts11\\trgaph108\\trleft-108\\trbrdrt\\brdrs\\brdrw10 "
                  "\\trbrdrl\\brdrs\\brdrw10 \\trbrdrb\\brdrs\\brdrw10 \\trbrdrr\\brdrs\\brdrw10 "
                  "\\trftsWidth1\\trftsWidthB3\\tblind0\\tblindtype3 ");
        if (r + 1 == rows)
            out.write("\\lastrow ");
        for (uint32_t c = 0; c < columns; ++c) {
            if (mergeRows[c] > 0 && r == mergeStart[c])
                out.write("\\clvmgf");
            else if (mergeRows[c] > 0 && r > mergeStart[c] && r <= mergeStart[c] + mergeRows[c])
                out.write("\\clvmrg");
            out.write("\\clvertalt\\clbrdrt\\brdrs\\brdrw10 \\clbrdrl\\brdrs\\brdrw10 "
                      "\\clbrdrb\\brdrs\\brdrw10 \\clbrdrr\\brdrs\\brdrw10 \\cltxlrtb\\clftsWidth3"
                      "\\clwWidth2000\\clshdrawnil ");
            out.word("cellx", 2000 * (c + 1) - 108);
        }
        out.write("\r\n");
        for (uint32_t c = 0; c < columns; ++c) {
            out.write("\\pard \\ltrpar\\ql \\li0\\ri0\\widctlpar\\intbl\\wrapdefault\\aspalpha"
                      "\\aspnum\\faauto\\adjustright\\rin0\\lin0 {\\rtlch\\fcs1 \\af0 \\ltrch"
                      "\\fcs0 ");
            if (random.below(4) == 0)
                out.write("\\b ");
            writeWords(out, random, 1 + random.below(8), false);
            out.write("\\cell }");
        }
        out.write("\\pard \\ltrpar\\ql \\li0\\ri0\\sa200\\sl276\\slmult1\\widctlpar\\intbl"
                  "\\wrapdefault\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0 "
                  "{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\row }\r\n");
    }
}

// Tables separated by a paragraph or two of plain text.
void writeTables(DocumentWriter &out, uint64_t size) {
    Random random(0x7461626c33ull);
    out.write(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}"
        "{\\f1\\fswiss\\fcharset0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;"
        "\\red0\\green0\\blue255;}\r\n\\paperw12240\\paperh15840\\margl1440\\margr1440"
        "\\sectd \r\n");
    while (out.written() < size) {
        writeOneTable(out, random);
        const uint32_t paragraphs = 1 + random.below(2);
        for (uint32_t p = 0; p < paragraphs; ++p) {
            out.write("\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\sa200\\widctlpar\\f0\\fs24 {");
            if (random.below(3) == 0)
                out.write("\\i ");
            writeWords(out, random, 20 + random.below(80), false);
            out.write("\\par }\r\n");
        }
    }
    out.write("}\r\n");
}

// The head of the densely formatted document: fonts and colors enough for its runs to pick from.
void writeDenseHeader(DocumentWriter &out) {
    out.write(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033"
        "{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2 Times New Roman;}"
        "{\\f1\\fswiss\\fcharset0\\fprq2 Arial;}{\\f2\\fmodern\\fcharset0\\fprq1 Courier New;}"
        "{\\f3\\fswiss\\fcharset0\\fprq2 Calibri;}{\\f4\\froman\\fcharset0\\fprq2 Georgia;}}\r\n"
        "{\\colortbl;\\red0\\green0\\blue0;\\red192\\green0\\blue0;\\red0\\green0\\blue255;"
        "\\red0\\green128\\blue0;\\red128\\green0\\blue128;}\r\n"
        "{\\info{\\title Styled text}{\\author Bench}}\r\n"
        "\\paperw12240\\paperh15840\\margl1440\\margr1440\\margt1440\\margb1440\\sectd \r\n");
}

/// The formatting a densely styled paragraph has switched on by toggles, so that each toggle
/// is followed, a few words later, by the one that undoes it: bold, italic, underline, color,
/// size and font, in the order of `denseToggleWords`.
struct DenseToggles {
    bool on[6] = {};
};

/// The words that switch each toggle on and off.
struct ToggleWords {
    const char *on;
    const char *off;
};
constexpr ToggleWords denseToggleWords[] = {
    {"\\b ", "\\b0 "},    {"\\i ", "\\i0 "},      {"\\ul ", "\\ulnone "},
    {"\\cf2 ", "\\cf1 "}, {"\\fs28 ", "\\fs22 "}, {"\\f3 ", "\\f0 "},
};
static_assert(std::size(denseToggleWords) == std::size(DenseToggles{}.on));

// One change of formatting by a toggle, and the words it applies to.
void writeDenseToggle(DocumentWriter &out, Random &random, DenseToggles &toggles) {
    const uint32_t which = random.below(static_cast<uint32_t>(std::size(denseToggleWords)));
    bool &on = toggles.on[which];
    out.write(on ? denseToggleWords[which].off : denseToggleWords[which].on);
    on = !on;
}

// One run of formatting in a group of its own, which its closing brace undoes.
void writeDenseGroup(DocumentWriter &out, Random &random) {
    static constexpr const char *openings[] = {
        "{\\ul\\b ", "{\\f4\\fs16 ", "{\\i\\cf3 ", "{\\b\\cf4 ", "{\\fs20\\i ", "{\\f2 ",
    };
    out.write(openings[random.below(static_cast<uint32_t>(std::size(openings)))]);
    writeWords(out, random, 2 + random.below(5), true);
    out.put('}');
}

// Paragraphs whose formatting changes every two to six words, by toggles and by groups, as word
// processors write heavily styled text: a change about every 25 bytes.
void writeDense(DocumentWriter &out, uint64_t size) {
    Random random(0x64656e7334ull);
    writeDenseHeader(out);
    while (out.written() < size) {
        out.write("\\pard\\plain \\ltrpar\\s0\\ql \\li0\\ri0\\sa120\\sl276\\slmult1\\widctlpar"
                  "\\wrapdefault\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0\\itap0 ");
        if (random.below(4) == 0)
            out.word("fi", 360);
        if (random.below(6) == 0)
            out.write("\\qj ");
        out.write("\\f0\\fs22\\cf1 ");
        DenseToggles on;
        const uint32_t changes = 12 + random.below(30);
        for (uint32_t change = 0; change < changes; ++change) {
            const uint32_t pick = random.below(16);
            if (pick < 9) {
                writeDenseToggle(out, random, on);
                writeWords(out, random, 2 + random.below(5), true);
            } else if (pick < 14) {
                writeDenseGroup(out, random);
            } else if (pick == 14) {
                out.write(random.below(2) == 0 ? "\\~" : " \\emdash ");
                writeWords(out, random, 2 + random.below(4), true);
            } else {
                out.write("{\\field{\\*\\fldinst {HYPERLINK \"https://example.invalid/a\" }}"
                          "{\\fldrslt {\\ul\\cf3 ");
                writeWords(out, random, 2, true);
                out.write("}}}");
            }
            out.put(' ');
        }
        out.write("\\par\r\n");
    }
    out.write("}\r\n");
}

} // namespace

const char *kindName(DocumentKind kind) {
    switch (kind) {
    case KindText:
        return "text";
    case KindRich:
        return "rich";
    case KindTable:
        return "table";
    case KindDense:
        return "dense";
    case KindPygments:
        return "pygments";
    case KindHighlight:
        return "highlight";
    case KindEnscript:
        return "enscript";
    }
    return "?";
}

bool parseKind(const std::string &name, DocumentKind &kind) {
    for (DocumentKind k :
         {KindText, KindRich, KindTable, KindDense, KindPygments, KindHighlight, KindEnscript}) {
        if (name == kindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

namespace {

/// The project's source tree, where the build says; a program built without it (the training
/// run of the profile-guided build) has no highlighted kinds.
#if defined(VINTREL_SOURCE_DIR)
const char *const sourceTree = VINTREL_SOURCE_DIR;
#else
const char *const sourceTree = nullptr;
#endif

/// The library's and the tool's C++ sources, in the order of their paths.
std::string projectSources() {
    namespace fs = std::filesystem;
    if (sourceTree == nullptr)
        return {};
    std::vector<fs::path> files;
    for (const char *folder : {"src", "tools"}) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(fs::path(sourceTree) / folder, error), end;
             !error && it != end; it.increment(error)) {
            const fs::path &file = it->path();
            if (it->is_regular_file() && (file.extension() == ".cpp" || file.extension() == ".h"))
                files.push_back(file);
        }
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

std::string shellQuoted(const std::string &text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/// Runs the highlighter of `kind` over the C++ file `in`, writing RTF to `out`; false when it
/// cannot be run or fails.
bool runHighlighter(DocumentKind kind, const std::string &in, const std::string &out) {
    std::string command;
    switch (kind) {
    case KindPygments:
        // The system's own interpreter, which has the Debian package's module.
        command = "/usr/bin/python3 -m pygments -f rtf -l cpp -o " + shellQuoted(out) + " " +
                  shellQuoted(in);
        break;
    case KindHighlight:
        command = "highlight --out-format=rtf --syntax=cpp -i " + shellQuoted(in) + " -o " +
                  shellQuoted(out);
        break;
    default:
        command = "enscript -q -E --color --language=rtf -Ecpp -o " + shellQuoted(out) + " " +
                  shellQuoted(in);
        break;
    }
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

uint64_t fileSize(const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

/// The project's sources highlighted by the program of `kind`: as many copies of them one after
/// another as make at least `size` bytes of RTF.
uint64_t writeHighlighted(DocumentKind kind, uint64_t size, const std::string &path) {
    const std::string sources = projectSources();
    const std::string in = path + ".cpp";
    const auto writeCopies = [&](uint64_t copies) {
        std::ofstream out(in, std::ios::binary | std::ios::trunc);
        for (uint64_t i = 0; i < copies; ++i)
            out << sources;
        return static_cast<bool>(out);
    };
    uint64_t written = 0;
    // One copy first, to learn how much RTF a copy makes.
    if (!sources.empty() && writeCopies(1) && runHighlighter(kind, in, path))
        written = fileSize(path);
    if (written > 0 && written < size) {
        const uint64_t copies = (size + written - 1) / written;
        written = writeCopies(copies) && runHighlighter(kind, in, path) ? fileSize(path) : 0;
    }
    std::remove(in.c_str());
    return written;
}

} // namespace

uint64_t writeDocument(DocumentKind kind, uint64_t size, const std::string &path) {
    if (isHighlighted(kind))
        return writeHighlighted(kind, size, path);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    uint64_t written = 0;
    bool ok = false;
    {
        DocumentWriter out(file);
        switch (kind) {
        case KindText:
            writeText(out, size);
            break;
        case KindRich:
            writeRich(out, size);
            break;
        case KindTable:
            writeTables(out, size);
            break;
        case KindDense:
            writeDense(out, size);
            break;
        default:
            break;
        }
        out.flush();
        written = out.written();
        ok = out.ok();
    }
    if (std::fclose(file) != 0 || !ok)
        return 0;
    return written;
}

} // namespace vtlbench
