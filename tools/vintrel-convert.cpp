// vintrel-convert: converts one RTF file into tag markup from the command line.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "vintrel.h"

namespace {

constexpr const char *programName = "vintrel-convert";
/// Exit status of a command line that cannot be run, as sysexits.h's EX_USAGE.
constexpr int exitUsage = 64;
/// Exit status when the help or the version cannot be written, as sysexits.h's EX_IOERR.
constexpr int exitIoError = 74;

struct ResultText {
    const char *name;
    const char *meaning;
    bool aboutOutput; ///< the message names the output path rather than the input path
};

// clang-format off
//  name                            meaning                                                      aboutOutput
const ResultText resultTexts[] = {
    {"ResultOk",                     "the conversion succeeded",                                  false},
    {"ResultUnbalancedClose",        "a closing brace has no open group",                         false},
    {"ResultOutOfMemory",            "memory ran out, or a table outgrew its budget",             false},
    {"ResultUnclosedGroup",          "the input ended with groups still open",                    false},
    {"ResultBadHexDigit",            "a \\' escape holds a byte that is not a hexadecimal digit", false},
    {"ResultBadTableEntry",          "an internal table entry has no handling",                   false},
    {"ResultBadScannerState",        "the scanner reached an undefined state",                    false},
    {"ResultEndOfFileInControlWord", "the input ended inside a control word",                     false},
    {"ResultInputOpenFailed",        "the input file cannot be opened",                           false},
    {"ResultOutputOpenFailed",       "the output file cannot be opened, or is the input file",    true},
    {"ResultOutputWriteFailed",      "writing the output file failed",                            true},
    {"ResultInputReadFailed",        "reading the input file failed",                             false},
};
// clang-format on
static_assert(std::size(resultTexts) == ResultInputReadFailed + 1);

const char *const helpText =
    "usage: vintrel-convert INPUT OUTPUT\n"
    "Converts the RTF file INPUT into tag markup written to OUTPUT, which is created or\n"
    "emptied first.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "'-' is not a file name here: name /dev/stdin or /dev/stdout to use the standard\n"
    "streams. A file whose name starts with '-' is named as ./-name.\n"
    "\n"
    "Exit status: 0 on success; on a failed conversion the library's result code (1 to 11),\n"
    "with its name and meaning on standard error; 64 on a usage error.\n";

/// Reports a command line that cannot be run and returns the exit status for it.
int usageError(const char *problem, const char *argument) {
    std::fprintf(stderr, "%s: %s", programName, problem);
    if (argument != nullptr)
        std::fprintf(stderr, " '%s'", argument);
    std::fprintf(stderr, "\nusage: %s INPUT OUTPUT\nTry '%s --help' for more information.\n",
                 programName, programName);
    return exitUsage;
}

} // namespace

int main(int argc, char **argv) {
    const char *operands[2] = {nullptr, nullptr};
    int operandCount = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(helpText, stdout);
            return std::fflush(stdout) == 0 ? 0 : exitIoError;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("%s %s\n", programName, VINTREL_VERSION_STRING);
            return std::fflush(stdout) == 0 ? 0 : exitIoError;
        }
        if (std::strcmp(arg, "-") == 0)
            return usageError("'-' is not accepted; name /dev/stdin or /dev/stdout instead",
                              nullptr);
        if (arg[0] == '-')
            return usageError("unknown option", arg);
        if (operandCount == 2)
            return usageError("unexpected argument", arg);
        operands[operandCount++] = arg;
    }
    if (operandCount < 2)
        return usageError(operandCount == 0 ? "missing INPUT and OUTPUT" : "missing OUTPUT",
                          nullptr);

    const int result = vintrel(operands[0], operands[1]);
    if (result == ResultOk)
        return 0;
    if (result > 0 && static_cast<std::size_t>(result) < std::size(resultTexts)) {
        const ResultText &text = resultTexts[result];
        std::fprintf(stderr, "%s: %s: %s (%d): %s\n", programName,
                     text.aboutOutput ? operands[1] : operands[0], text.name, result, text.meaning);
    } else {
        std::fprintf(stderr, "%s: %s: result %d, unknown to this version\n", programName,
                     operands[0], result);
    }
    return result;
}
