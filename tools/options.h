// The command line, read as getopt_long reads it: short and long options, "--opt=value",
// "-jN", and "--" ending the options.
#ifndef VINTREL_TOOLS_OPTIONS_H
#define VINTREL_TOOLS_OPTIONS_H

#include <string>
#include <vector>

namespace vcli {

enum ParseOutcome { ParseRun, ParseHelp, ParseVersion, ParseUsageError };

struct Options {
    std::vector<std::string> operands;
    std::string outputDir; ///< batch mode when not empty
    bool batch = false;
    std::string suffix = ".txt";
    std::string filesFrom; ///< a list of inputs; "-" is standard input
    bool hasFilesFrom = false;
    bool nulSeparated = false;
    unsigned jobs = 0; ///< 0: one per usable CPU
    bool skipExisting = false;
    std::string report;
    bool hasReport = false;
    bool quiet = false;
    bool forceProgress = false;
    bool utf8 = false;        ///< the text of the markup in UTF-8 (vintrel_utf8)
    bool stdinClosed = false; ///< standard input was closed when the tool started
};

struct ParseResult {
    ParseOutcome outcome = ParseRun;
    std::string problem;  ///< for a usage error
    std::string argument; ///< the argument at fault, quoted in the message when not empty
};

/// Reads the arguments from left to right; --help and --version act as soon as they are
/// reached, and a problem reached before them is a usage error.
ParseResult parseOptions(int argc, char **argv, Options &options);

} // namespace vcli

#endif
