// The command line as parseOptions reads it: a table of argument lists accepted, with the
// options they set, and a table of those refused, with the message and the argument at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

using vcli::Options;
using vcli::ParseOutcome;
using vcli::ParseResult;

// Runs parseOptions on a hand-made argv laid out as main receives it: a program name first, then
// the arguments under test. The strings behind argv live only until this function returns, so
// nothing the callers read from the result or from options afterwards may still point into them.
ParseResult parse(const std::vector<std::string> &args, Options &options) {
    std::vector<std::string> words = {"vintrel-convert"};
    // All words are in place before any pointer is taken, because growing the vector later could
    // move the strings and leave argv dangling.
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The loop variable must be a reference: data() of a copy would point into a string that is
    // gone after each pass.
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The count comes from words, not argv, so the closing null pointer is not counted: two
    // arguments give 3.
    return vcli::parseOptions(static_cast<int>(words.size()), argv.data(), options);
}

/// The options that differ from their defaults, in a fixed order, and the operands.
std::string described(const Options &options) {
    // Values are compared with a default-constructed Options, so an option explicitly given its
    // default value leaves no trace here. The flags are printed when true, which relies on their
    // defaults being false.
    const Options defaults;
    std::string text;
    // The separator depends on what is already there, so the first part gets no leading space:
    // "batch", then "dir=out", gives "batch dir=out".
    const auto add = [&text](const std::string &part) { text += (text.empty() ? "" : " ") + part; };
    if (options.batch)
        add("batch");
    if (options.outputDir != defaults.outputDir)
        add("dir=" + options.outputDir);
    // Comparing with the default rather than with an empty string is what lets "--suffix=" show up
    // as "suffix=".
    if (options.suffix != defaults.suffix)
        add("suffix=" + options.suffix);
    if (options.hasFilesFrom)
        add("list=" + options.filesFrom);
    if (options.nulSeparated)
        add("null");
    // The order of these checks decides the text, not the order of the arguments: "-q0j2" reads
    // "null jobs=2 quiet".
    if (options.jobs != defaults.jobs)
        add("jobs=" + std::to_string(options.jobs));
    if (options.skipExisting)
        add("skip");
    if (options.hasReport)
        add("report=" + options.report);
    if (options.quiet)
        add("quiet");
    if (options.forceProgress)
        add("progress");
    // Brackets keep operands apart from options, so "-q" after "--" appears as "[-q]" and not as
    // "quiet".
    for (const std::string &operand : options.operands)
        add("[" + operand + "]");
    return text;
}

// Help and version requests belong here too: they end the parse without a problem, and options set
// before them stay set, so "-q --version" still yields "quiet".
struct Accepted {
    // Given without the program name, which parse() adds.
    std::vector<std::string> args;
    ParseOutcome outcome;
    const char *options; ///< described() of what was set
};

// clang-format off
const Accepted acceptedCases[] = {
    {{"a.rtf", "a.txt"},                       vcli::ParseRun,     "[a.rtf] [a.txt]"},
    {{"-o", "out", "a.rtf"},                   vcli::ParseRun,     "batch dir=out [a.rtf]"},
    {{"-oout", "a.rtf"},                       vcli::ParseRun,     "batch dir=out [a.rtf]"},
    {{"--output-dir", "out"},                  vcli::ParseRun,     "batch dir=out"},
    {{"--output-dir=out"},                     vcli::ParseRun,     "batch dir=out"},
    {{"--output-dir=a=b"},                     vcli::ParseRun,     "batch dir=a=b"},
    {{"-o", "-q"},                             vcli::ParseRun,     "batch dir=-q"},
    {{"--suffix=.md"},                         vcli::ParseRun,     "suffix=.md"},
    {{"--suffix="},                            vcli::ParseRun,     "suffix="},
    {{"--files-from", "-", "-0"},              vcli::ParseRun,     "list=- null"},
    {{"--files-from=list", "--null"},          vcli::ParseRun,     "list=list null"},
    {{"-j4"},                                  vcli::ParseRun,     "jobs=4"},
    {{"-j", "4"},                              vcli::ParseRun,     "jobs=4"},
    {{"--jobs=1"},                             vcli::ParseRun,     "jobs=1"},
    {{"--jobs", "4096"},                       vcli::ParseRun,     "jobs=4096"},
    {{"-q0j2"},                                vcli::ParseRun,     "null jobs=2 quiet"},
    {{"-qj", "3", "x"},                        vcli::ParseRun,     "jobs=3 quiet [x]"},
    {{"--skip-existing", "--report", "r.jsonl"}, vcli::ParseRun,   "skip report=r.jsonl"},
    {{"--quiet", "--progress"},                vcli::ParseRun,     "quiet progress"},
    {{"-j2", "-j5"},                           vcli::ParseRun,     "jobs=5"},
    {{"-"},                                    vcli::ParseRun,     "[-]"},
    {{"--", "-q", "--help"},                   vcli::ParseRun,     "[-q] [--help]"},
    {{"x", "--", "--"},                        vcli::ParseRun,     "[x] [--]"},
    {{"-h"},                                   vcli::ParseHelp,    ""},
    {{"--help", "--no-such-option"},           vcli::ParseHelp,    ""},
    {{"-q", "--version"},                      vcli::ParseVersion, "quiet"},
    {{"-Vh"},                                  vcli::ParseVersion, ""},
};
// clang-format on

TEST(Options, AcceptedArgumentsSetTheirOptions) {
    for (const Accepted &row : acceptedCases) {
        // A fresh object for each row, so that no setting carries over from the row before.
        Options options;
        const ParseResult result = parse(row.args, options);
        // The rows share the same assertion lines, so the trace tells which argument list failed.
        SCOPED_TRACE(testing::PrintToString(row.args));
        EXPECT_EQ(result.outcome, row.outcome);
        // An accepted command line leaves the message empty, for help and version as well.
        EXPECT_EQ(result.problem, "");
        EXPECT_EQ(described(options), row.options);
    }
}

// Parsing stops at whichever comes first: "--nope --help" is refused here, while "--help
// --no-such-option" is accepted as a help request.
struct Refused {
    std::vector<std::string> args;
    // Compared in full, so rewording a message means changing its rows. A backslash in a quoted
    // value comes out doubled: the suffix a\b is reported as 'a\\b'.
    const char *problem;
    // Filled only for unknown options; the other messages carry the option or value themselves.
    // Within a cluster it is the single letter at fault, so "-qx" gives "-x".
    const char *argument;
};

// clang-format off
const Refused refusedCases[] = {
    {{"--no-such-option"},       "unknown option", "--no-such-option"},
    {{"--output", "out"},        "unknown option", "--output"},
    {{"--=x"},                   "unknown option", "--=x"},
    {{"-x"},                     "unknown option", "-x"},
    {{"-qx"},                    "unknown option", "-x"},
    {{"-o"},                     "option '-o' needs a value", ""},
    {{"-qo"},                    "option '-qo' needs a value", ""},
    {{"--output-dir"},           "option '--output-dir' needs a value", ""},
    {{"--quiet=yes"},            "option '--quiet' takes no value", ""},
    {{"--help=all"},             "option '--help' takes no value", ""},
    {{"--output-dir="},          "the output folder is an empty name", ""},
    {{"-o", ""},                 "the output folder is an empty name", ""},
    {{"--files-from="},          "the list of inputs is an empty name", ""},
    {{"--report="},              "the report is an empty name", ""},
    {{"--suffix=a/b"},           "the suffix 'a/b' holds a path separator", ""},
    {{"--suffix", "a\\b"},       "the suffix 'a\\\\b' holds a path separator", ""},
    {{"-j0"},                    "the number of jobs must be a whole number from 1 to 4096, not '0'", ""},
    {{"--jobs=4097"},            "the number of jobs must be a whole number from 1 to 4096, not '4097'", ""},
    {{"-j", "-1"},               "the number of jobs must be a whole number from 1 to 4096, not '-1'", ""},
    {{"-j+4"},                   "the number of jobs must be a whole number from 1 to 4096, not '+4'", ""},
    {{"-j4x"},                   "the number of jobs must be a whole number from 1 to 4096, not '4x'", ""},
    {{"--jobs="},                "the number of jobs must be a whole number from 1 to 4096, not ''", ""},
    {{"--jobs=99999999999999999999"},
                                 "the number of jobs must be a whole number from 1 to 4096, not '99999999999999999999'", ""},
    {{"-j"},                     "option '-j' needs a value", ""},
    {{"--nope", "--help"},       "unknown option", "--nope"},
};
// clang-format on

TEST(Options, RefusedArgumentsSayWhy) {
    for (const Refused &row : refusedCases) {
        // Needed for the call, but not checked afterwards: these rows promise nothing about what a
        // refused command line leaves in it.
        Options options;
        const ParseResult result = parse(row.args, options);
        SCOPED_TRACE(testing::PrintToString(row.args));
        EXPECT_EQ(result.outcome, vcli::ParseUsageError);
        EXPECT_EQ(result.problem, row.problem);
        EXPECT_EQ(result.argument, row.argument);
    }
}

} // namespace
