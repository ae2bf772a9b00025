// Each option is a row: its short and long names and whether it takes a value.
#include "options.h"

#include "messages.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace vcli {

namespace {

enum OptionId {
    OptHelp,
    OptVersion,
    OptOutputDir,
    OptSuffix,
    OptFilesFrom,
    OptNull,
    OptJobs,
    OptSkipExisting,
    OptReport,
    OptQuiet,
    OptProgress,
    OptUtf8
};

struct OptionRow {
    const char *longName;
    OptionId id;
    char shortName; ///< 0 when the option has only a long name
    bool takesValue;
};

// clang-format off
//  long              id               short  value
const OptionRow optionRows[] = {
    {"help",          OptHelp,         'h',   false},
    {"version",       OptVersion,      'V',   false},
    {"output-dir",    OptOutputDir,    'o',   true},
    {"suffix",        OptSuffix,       0,     true},
    {"files-from",    OptFilesFrom,    0,     true},
    {"null",          OptNull,         '0',   false},
    {"jobs",          OptJobs,         'j',   true},
    {"skip-existing", OptSkipExisting, 0,     false},
    {"report",        OptReport,       0,     true},
    {"quiet",         OptQuiet,        'q',   false},
    {"progress",      OptProgress,     0,     false},
    {"utf8",          OptUtf8,         0,     false},
};
// clang-format on
static_assert(std::size(optionRows) == OptUtf8 + 1);

constexpr unsigned maxJobs = 4096;

// Only the unknown-option errors pass an argument; the other problems already quote what they
// concern in their own text.
ParseResult usage(std::string problem, std::string argument = {}) {
    return {ParseUsageError, std::move(problem), std::move(argument)};
}

/// Applies one option; returns a usage error or ParseRun.
ParseResult apply(const OptionRow &row, const std::string &value, Options &options) {
    switch (row.id) {
    case OptHelp:
        return {ParseHelp, {}, {}};
    case OptVersion:
        return {ParseVersion, {}, {}};
    case OptOutputDir:
        if (value.empty())
            return usage("the output folder is an empty name");
        options.outputDir = value;
        options.batch = true;
        break;
    case OptSuffix:
        if (value.find_first_of("/\\") != std::string::npos)
            return usage("the suffix " + quote(value) + " holds a path separator");
        options.suffix = value;
        break;
    case OptFilesFrom:
        if (value.empty())
            return usage("the list of inputs is an empty name");
        options.filesFrom = value;
        options.hasFilesFrom = true;
        break;
    case OptNull:
        options.nulSeparated = true;
        break;
    case OptJobs: {
        char *end = nullptr;
        const unsigned long jobs = value.empty() || value[0] == '-' || value[0] == '+'
                                       ? 0
                                       : std::strtoul(value.c_str(), &end, 10);
        if (jobs == 0 || jobs > maxJobs || end == nullptr || *end != '\0')
            return usage("the number of jobs must be a whole number from 1 to " +
                         std::to_string(maxJobs) + ", not " + quote(value));
        options.jobs = static_cast<unsigned>(jobs);
        break;
    }
    case OptSkipExisting:
        options.skipExisting = true;
        break;
    case OptReport:
        if (value.empty())
            return usage("the report is an empty name");
        options.report = value;
        options.hasReport = true;
        break;
    case OptQuiet:
        options.quiet = true;
        break;
    case OptProgress:
        options.forceProgress = true;
        break;
    case OptUtf8:
        options.utf8 = true;
        break;
    }
    return {};
}

// Only the full name matches; a shortened one such as --out is an unknown option.
const OptionRow *findLong(const std::string &name) {
    for (const OptionRow &row : optionRows)
        if (name == row.longName)
            return &row;
    return nullptr;
}

const OptionRow *findShort(char name) {
    for (const OptionRow &row : optionRows)
        if (row.shortName != 0 && row.shortName == name)
            return &row;
    return nullptr;
}

} // namespace

ParseResult parseOptions(int argc, char **argv, Options &options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone dash and an empty argument are operands too, and operands may stand between
        // options. After a -- everything is an operand, even a name that starts with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            const std::string::size_type equals = arg.find('=');
            // For --suffix=.html the equals sign is at 8, so the name is the 6 characters from
            // position 2. Without one, npos takes the whole rest.
            const std::string name =
                arg.substr(2, equals == std::string::npos ? equals : equals - 2);
            const OptionRow *row = findLong(name);
            if (row == nullptr)
                return usage("unknown option", arg);
            std::string value;
            if (equals != std::string::npos) {
                if (!row->takesValue)
                    return usage("option " + quote("--" + name) + " takes no value");
                // Only the first equals sign divides, so --suffix=a=b gives the value a=b.
                value = arg.substr(equals + 1);
            } else if (row->takesValue) {
                if (i + 1 == argc)
                    return usage("option " + quote(arg) + " needs a value");
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // moving i keeps the loop from reading it again.
                value = argv[++i];
            }
            // Options take effect from left to right and the first outcome other than ParseRun
            // ends the parse: --help before a bad --jobs gives the help, after it the usage error.
            if (ParseResult result = apply(*row, value, options); result.outcome != ParseRun)
                return result;
            continue;
        }
        // A cluster of short options, such as -q0; one that takes a value ends the cluster
        // with the rest of the argument, or else takes the next argument.
        for (std::string::size_type at = 1; at < arg.size(); ++at) {
            const OptionRow *row = findShort(arg[at]);
            // In -qz the q is applied first and the message then names -z alone; an unknown first
            // letter shows the whole argument.
            if (row == nullptr)
                return usage("unknown option", at == 1 ? arg : std::string("-") + arg[at]);
            std::string value;
            if (row->takesValue) {
                if (at + 1 < arg.size()) {
                    value = arg.substr(at + 1);
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    return usage("option " + quote(arg) + " needs a value");
                }
                // Ends the loop over the cluster, whose remaining letters were the value: -qj4
                // applies q, then j with the value 4.
                at = arg.size();
            }
            if (ParseResult result = apply(*row, value, options); result.outcome != ParseRun)
                return result;
        }
    }
    return {};
}

} // namespace vcli
