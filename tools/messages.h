// The tool's words: result codes by name and meaning, quoted paths, and why a conversion
// failed, worked out from the file system after the call.
#ifndef VINTREL_TOOLS_MESSAGES_H
#define VINTREL_TOOLS_MESSAGES_H

#include <string>

namespace vcli {

constexpr const char *programName = "vintrel-convert";

/// The result code's name, such as "ResultUnclosedGroup", or nullptr for a code this version
/// does not know.
const char *resultName(int result);

/// The result code's meaning in a few words, or nullptr for an unknown code.
const char *resultMeaning(int result);

/// The path between single quotes, as a message shows it: control bytes, quotes and
/// backslashes are written as C escapes, so that a name cannot break the line.
std::string quote(const std::string &path);

/// Why a conversion failed: the path concerned and the words for it.
struct FailureText {
    const std::string *path; ///< the input or the output
    std::string words;       ///< e.g. "No such file or directory", or the result's meaning
    bool sameFile = false;   ///< the output is the input file itself
};

/// Explains `result` for a call on `input` and `output`; `callErrno` is errno right after it.
/// Reasons come from errno only for failed writes and reads, and from probing the paths for
/// failed opens; when neither says anything sure, the words are the result's meaning.
FailureText explainFailure(int result, const std::string &input, const std::string &output,
                           int callErrno);

/// One line for standard error: "vintrel-convert: 'x.rtf': words (ResultName, n)".
std::string failureLine(int result, const FailureText &text);

/// Writes "vintrel-convert: " and the message to standard error, with a newline.
void complain(const std::string &message);

} // namespace vcli

#endif
