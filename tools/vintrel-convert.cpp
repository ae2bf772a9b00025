// vintrel-convert: converts RTF files into tag markup from the command line, one file into
// another or many files into a folder. This file holds the entry point and the help.
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "batch.h"
#include "messages.h"
#include "options.h"
#include "paths.h"
#include "platform.h"
#include "vintrel.h"

namespace vcli {

namespace {

/// Exit status when the help or the version cannot be written, as sysexits.h's EX_IOERR.
constexpr int exitIoError = 74;

/// The usage lines, which both a usage error and the help begin with.
const char *const usageLines =
    "usage: vintrel-convert INPUT OUTPUT\n"
    "       vintrel-convert [OPTIONS] -o DIR [INPUT...] [--files-from LIST]\n";

/// The help after the usage lines.
const char *const helpText =
    "Converts RTF documents into tag markup. The first form converts the file INPUT into\n"
    "OUTPUT, which is created or emptied first. The second converts many files at once into\n"
    "the folder DIR: each INPUT is a file, which lands as DIR/NAME.txt, or a folder, walked\n"
    "for files named *.rtf (any case), whose outputs keep their folders under DIR.\n"
    "\n"
    "  -o, --output-dir DIR   convert into the folder DIR, creating folders as needed\n"
    "      --suffix EXT       end output names with EXT instead of .txt\n"
    "      --files-from LIST  also read input paths from the file LIST, one a line\n"
    "                         ('-': standard input; blank lines are skipped)\n"
    "  -0, --null             the paths in LIST end with a NUL byte, as find -print0 writes\n"
    "  -j, --jobs N           convert N files at once (default: the CPUs usable here)\n"
    "      --skip-existing    skip an input whose output exists and is not older; the output\n"
    "                         of a failed conversion is dated before its input, so that it is\n"
    "                         converted again\n"
    "      --report FILE      write one JSON object per input to FILE (JSON Lines)\n"
    "  -q, --quiet            no progress line and no summary\n"
    "      --progress         draw the progress line even when standard error is no terminal\n"
    "      --utf8             write the text in UTF-8: decoded by the document's code pages,\n"
    "                         \\u characters in place of their fallback (both forms)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "  --                     end of the options: what follows are file names\n"
    "\n"
    "'-' is not a file name for INPUT or OUTPUT: name /dev/stdin or /dev/stdout to use the\n"
    "standard streams. A file whose name starts with '-' is named as ./-name, or after --.\n"
    "\n"
    "Exit status:\n"
    "  0         the conversion succeeded; in a batch, every file converted or skipped\n"
    "  1 to 11   INPUT OUTPUT only: the library's result code of the failed conversion,\n"
    "            with its name and meaning on standard error\n"
    "  1         batch: at least one file failed (see the summary and the report)\n"
    "  64        usage error, such as an output folder DIR that is a file or lies under\n"
    "            one; in a batch also outputs that collide or overwrite an input\n"
    "  74        the help or the version could not be written\n"
    "  130, 143  batch: interrupted by SIGINT or SIGTERM\n"
    "\n"
    "The manual page vintrel-convert(1) has the details; the tags are described in\n"
    "markup.md, installed with the documentation (share/doc/vintrel/markup.md).\n";

/// Reports a command line that cannot be run and returns the exit status for it.
int usageError(const std::string &problem, const std::string &argument) {
    // Callers pass {} when the problem names no argument; otherwise the quoted argument follows
    // after a space.
    std::string message = problem;
    if (!argument.empty())
        message += " " + quote(argument);
    complain(message);
    std::fprintf(stderr, "%sTry '%s --help' for more information.\n", usageLines, programName);
    return exitUsage;
}

int printAndExit(const char *text, const char *more = "") {
    std::fputs(text, stdout);
    std::fputs(more, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : exitIoError;
}

/// The two-operand form: one call, its result as the exit status.
int convertOne(const std::string &input, const std::string &output, bool utf8) {
    errno = 0;
    const int result = (utf8 ? vintrel_utf8 : vintrel)(input.c_str(), output.c_str());
    const int callErrno = errno;
    if (result == ResultOk)
        return 0;
    complain(failureLine(result, explainFailure(result, input, output, callErrno)));
    return result;
}

/// True when a file that is not a folder stands where the folder, or one of the folders above
/// it, would be: such a folder cannot be made, whatever the inputs.
bool fileInTheWay(const std::string &folder) {
    for (std::string at = folder;;) {
        const FileInfo info = fileInfo(at);
        if (info.exists())
            return !info.directory;
        const std::string up = folderOf(at);
        if (up == at)
            return false;
        at = up;
    }
}

// Asked by main only when there is no output folder. A new option that makes sense only in a batch
// must be added here, or the two-operand form would accept it and ignore it.
bool batchOptionsGiven(const Options &options) {
    // Options without a flag of their own are recognised by a value other than the default: 0 jobs
    // and the suffix ".txt" both count as not given.
    return options.hasFilesFrom || options.nulSeparated || options.jobs != 0 ||
           options.skipExisting || options.hasReport || options.quiet || options.forceProgress ||
           options.suffix != ".txt";
}

} // namespace

} // namespace vcli

int main(int argc, char **argv) {
    using namespace vcli;
    // Before any file is opened: a closed standard stream would hand its number to the next
    // file, which messages or the list would then be read from or written into.
    const unsigned closedStreams = reopenClosedStandardStreams();
    // A reader of standard error that goes away must not end a batch half-way.
    ignoreBrokenPipes();
    Options options;
    const ParseResult parsed = parseOptions(argc, argv, options);
    switch (parsed.outcome) {
    case ParseHelp:
        return printAndExit(usageLines, helpText);
    case ParseVersion:
        return printAndExit(
            (std::string(programName) + " " + VINTREL_VERSION_STRING + "\n").c_str());
    case ParseUsageError:
        return usageError(parsed.problem, parsed.argument);
    case ParseRun:
        break;
    }
    for (const std::string &operand : options.operands)
        if (operand == "-")
            return usageError(options.batch
                                  ? "'-' is not accepted; give --files-from - to read a list "
                                    "of inputs from standard input"
                                  : "'-' is not accepted; name /dev/stdin or /dev/stdout instead",
                              {});

    if (options.batch) {
        if (options.operands.empty() && !options.hasFilesFrom)
            return usageError("missing INPUT: name files or folders, or give --files-from", {});
        if (options.nulSeparated && !options.hasFilesFrom)
            return usageError("--null needs --files-from", {});
        // Refused as the batch refuses outputs that collide: the line alone, status 64.
        if (fileInTheWay(options.outputDir)) {
            complain("cannot create folder " + quote(options.outputDir) + ": " +
                     errorWords(ENOTDIR));
            return exitUsage;
        }
        options.stdinClosed = (closedStreams & 1u) != 0;
        try {
            return runBatch(options);
        } catch (const std::exception &error) {
            complain(std::string("the batch stopped: ") + error.what());
            return exitFailed;
        }
    }
    if (batchOptionsGiven(options))
        return usageError("this option needs --output-dir", {});
    if (options.operands.size() < 2)
        return usageError(options.operands.empty() ? "missing INPUT and OUTPUT" : "missing OUTPUT",
                          {});
    if (options.operands.size() > 2)
        return usageError("unexpected argument", options.operands[2]);
    return convertOne(options.operands[0], options.operands[1], options.utf8);
}
