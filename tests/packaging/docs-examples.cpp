// Runs every example of the given Markdown files through the library and compares what it writes
// with what the example shows, byte for byte. An example is a fenced code block whose info
// string is "rtf": a whole RTF document. The next fenced block shows the output: each of its lines
// followed by a newline (CR LF on Windows, where the library writes text mode). In an output block
// whose info string is "bytes", \xHH stands for the byte HH, for output that is not UTF-8. An info
// string "rtf result=N" expects result N instead of 0; "rtf utf8" converts with vintrel_utf8. A
// file without examples fails too.
//   vintrel-docs-examples WORK_DIR FILE.md...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vintrel.h"

namespace {

struct Block {
    std::string info;       ///< the info string after the opening fence
    std::string text;       ///< the lines inside, each ended by a newline
    int line = 0;           ///< the line of the opening fence
    std::size_t indent = 0; ///< the spaces before the fence, as inside a list item
};

/// The fenced blocks of a Markdown text; the lines of an indented block lose that indent.
std::vector<Block> fencedBlocks(std::istream &in) {
    std::vector<Block> blocks;
    std::string line;
    bool open = false;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::size_t indent = line.find_first_not_of(' ');
        const bool fence = indent != std::string::npos && line.compare(indent, 3, "```") == 0;
        if (fence && !open) {
            blocks.push_back({line.substr(indent + 3), "", number, indent});
            open = true;
        } else if (fence && indent == blocks.back().indent) {
            open = false;
        } else if (open) {
            const std::size_t drop = std::min(blocks.back().indent, line.find_first_not_of(' '));
            blocks.back().text += line.substr(std::min(drop, line.size())) + "\n";
        }
    }
    return blocks;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// The bytes an output block stands for.
std::string expectedBytes(const Block &block) {
    std::string bytes;
    const std::string &text = block.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (block.info == "bytes" && text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() &&
            hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
            bytes += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
            continue;
        }
#if defined(_WIN32)
        if (text[i] == '\n')
            bytes += '\r';
#endif
        bytes += text[i];
    }
    return bytes;
}

bool writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out.flush());
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Where two outputs part, with a little of both from there.
std::string firstDifference(const std::string &got, const std::string &want) {
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    std::ostringstream message;
    message << "they differ at byte " << at << ": it writes \"" << got.substr(at, 40)
            << "\", the example shows \"" << want.substr(at, 40) << "\"";
    return message.str();
}

/// Checks the examples of one file; returns how many failed, or 1 when it holds none.
int checkFile(const std::string &work, const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << path << ": cannot be read\n";
        return 1;
    }
    const std::vector<Block> blocks = fencedBlocks(in);
    int examples = 0;
    int failed = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block &input = blocks[i];
        if (input.info.compare(0, 3, "rtf") != 0)
            continue;
        ++examples;
        const std::string where = path + ":" + std::to_string(input.line);
        int expectedResult = ResultOk;
        if (const std::size_t at = input.info.find("result="); at != std::string::npos)
            expectedResult = std::atoi(input.info.c_str() + at + 7);
        if (i + 1 == blocks.size() || blocks[i + 1].info.compare(0, 3, "rtf") == 0) {
            std::cerr << where << ": the example has no output block after it\n";
            ++failed;
            continue;
        }
        const Block &output = blocks[++i];
        // The document is the block's text without the newline of its last line.
        const std::string document = input.text.substr(0, input.text.size() - 1);
        const std::string inPath = work + "/example.rtf";
        const std::string outPath = work + "/example.out";
        if (!writeFile(inPath, document)) {
            std::cerr << where << ": cannot write " << inPath << "\n";
            return failed + 1;
        }
        const bool utf8 = input.info.find("utf8") != std::string::npos;
        const int result = (utf8 ? vintrel_utf8 : vintrel)(inPath.c_str(), outPath.c_str());
        const std::string got = readFile(outPath);
        const std::string want = expectedBytes(output);
        if (result != expectedResult) {
            std::cerr << where << ": the example gives result " << result << ", not "
                      << expectedResult << "\n";
            ++failed;
        } else if (got != want) {
            std::cerr << where << ": the output is not the one shown; "
                      << firstDifference(got, want) << "\n";
            ++failed;
        }
        std::remove(outPath.c_str());
    }
    if (examples == 0) {
        std::cerr << path << ": holds no example (a fenced block marked rtf)\n";
        return 1;
    }
    std::cout << path << ": " << examples - failed << " of " << examples << " examples as shown\n";
    return failed;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::cerr << "usage: vintrel-docs-examples WORK_DIR FILE.md...\n";
        return 2;
    }
    int failed = 0;
    for (int i = 2; i < argc; ++i)
        failed += checkFile(argv[1], argv[i]);
    return failed == 0 ? 0 : 1;
}
