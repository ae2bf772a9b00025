// vintrel-convert: converts one RTF file into tag markup from the command line.
#include <cstdio>
#include <cstring>

#include "vintrel.h"

namespace {

constexpr int exitUsage = 64;

const char *const resultTexts[] = {
    /* 0 */ "ResultOk: the conversion succeeded",
    /* 1 */ "ResultUnbalancedClose: a closing brace has no open group",
    /* 2 */ "ResultOutOfMemory: memory ran out, or a table outgrew its budget",
    /* 3 */ "ResultUnclosedGroup: the input ended with groups still open",
    /* 4 */ "ResultBadHexDigit: a \\' escape holds a byte that is not a hexadecimal digit",
    /* 5 */ "ResultBadTableEntry: an internal table entry has no handling",
    /* 6 */ "ResultBadScannerState: the scanner reached an undefined state",
    /* 7 */ "ResultEndOfFileInControlWord: the input ended inside a control word",
    /* 8 */ "ResultInputOpenFailed: the input file cannot be opened",
    /* 9 */ "ResultOutputOpenFailed: the output file cannot be opened (or is the input)",
    /* 10 */ "ResultOutputWriteFailed: writing the output file failed",
    /* 11 */ "ResultInputReadFailed: reading the input file failed",
};

void printUsage(std::FILE *to) {
    std::fputs("usage: vintrel-convert INPUT OUTPUT\n"
               "Converts the RTF file INPUT into tag markup written to OUTPUT.\n"
               "Use /dev/stdin or /dev/stdout to read or write the standard streams.\n"
               "\n"
               "  --help     show this help and exit\n"
               "  --version  show the version and exit\n"
               "\n"
               "Exit status: 0 on success, the library's result code on a failed conversion,\n"
               "64 on a usage error.\n",
               to);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vintrel-convert %s\n", VINTREL_VERSION_STRING);
        return 0;
    }
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        printUsage(stderr);
        return exitUsage;
    }
    const int result = vintrel(argv[1], argv[2]);
    if (result != ResultOk) {
        const bool known = result >= 0 &&
                           static_cast<std::size_t>(result) < sizeof resultTexts / sizeof *resultTexts;
        std::fprintf(stderr, "vintrel-convert: %s: result %d, %s\n", argv[1], result,
                     known ? resultTexts[result] : "unknown result");
    }
    return result;
}
