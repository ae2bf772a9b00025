// The result codes in words, quoting paths, and finding the reason behind a failed open, read
// or write. The words of the codes are generated from docs/result-codes.tsv.
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <iterator>

#include "paths.h"
#include "platform.h"
#include "vintrel.h"

namespace vcli {

namespace {

struct ResultText {
    const char *name;
    const char *meaning;
};

#include "result-texts.inc"
// The lookups below use the result code as the index, so the table needs one row for each number
// from 0 to ResultInputReadFailed; any other count stops the build.
static_assert(std::size(resultTexts) == ResultInputReadFailed + 1);

} // namespace

const char *resultName(int result) {
    return result >= 0 && static_cast<std::size_t>(result) < std::size(resultTexts)
               ? resultTexts[result].name
               : nullptr;
}

const char *resultMeaning(int result) {
    return result >= 0 && static_cast<std::size_t>(result) < std::size(resultTexts)
               ? resultTexts[result].meaning
               : nullptr;
}

std::string quote(const std::string &path) {
    static const char hex[] = "0123456789abcdef";
    std::string quoted = "'";
    for (const char c : path) {
        // Plain char may be signed; without this, a byte such as 0xc3 would be negative, pass for
        // a control byte and give a negative index into hex.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\'':
            quoted += "\\'";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            // Byte 0x1b becomes \x1b: the high half is 1, the low half 11, which is 'b'. Bytes
            // from 0x80 up go through unchanged, so UTF-8 names stay readable.
            if (byte < 0x20 || byte == 0x7f) {
                quoted += "\\x";
                quoted += hex[byte >> 4];
                quoted += hex[byte & 15];
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "'";
}

namespace {

/// Errors that a failed write or read leaves in errno and that say what went wrong.
bool isTransferError(int error) {
    switch (error) {
    case ENOSPC:
    case EIO:
    case EFBIG:
#if defined(EDQUOT)
    case EDQUOT:
#endif
    case EROFS:
    case EPIPE:
        return true;
    default:
        return false;
    }
}

/// Why the input cannot be opened, or an empty string when the probe finds nothing wrong.
std::string inputProblem(const std::string &input) {
    const FileInfo info = fileInfo(input);
    if (!info.exists())
        return errorWords(info.error);
    // Tested before the access check, because a folder may well be readable and would then seem to
    // have nothing wrong.
    if (info.directory)
        return errorWords(EISDIR);
    if (const int error = accessError(input, false); error != 0)
        return errorWords(error);
    return {};
}

/// Why the output cannot be created or emptied, or an empty string.
std::string outputProblem(const std::string &output) {
    const FileInfo info = fileInfo(output);
    if (info.exists()) {
        if (info.directory)
            return errorWords(EISDIR);
        if (const int error = accessError(output, true); error != 0)
            return errorWords(error);
        return {};
    }
    // Only a missing output leads on to its folder, where it would have to be created. Any other
    // error already is the reason.
    if (info.error != ENOENT)
        return errorWords(info.error);
    const std::string folder = folderOf(output);
    const FileInfo folderInfo = fileInfo(folder);
    if (!folderInfo.exists())
        return errorWords(folderInfo.error);
    if (!folderInfo.directory)
        return errorWords(ENOTDIR);
    if (const int error = accessError(folder, true); error != 0)
        return errorWords(error);
    return {};
}

} // namespace

FailureText explainFailure(int result, const std::string &input, const std::string &output,
                           int callErrno) {
    // The path is a pointer to the caller's string, not a copy, so input and output must outlive
    // the returned text.
    FailureText text{&input, {}};
    switch (result) {
    case ResultInputOpenFailed:
        text.words = inputProblem(input);
        break;
    case ResultOutputOpenFailed: {
        text.path = &output;
        const FileInfo in = fileInfo(input);
        const FileInfo out = fileInfo(output);
        // The ids are compared only when both files were identified. This finds one file under two
        // different names, which comparing the paths would miss.
        if (in.identified && out.identified && in.id == out.id) {
            text.sameFile = true;
            text.words = "is the same file as the input";
        } else {
            text.words = outputProblem(output);
        }
        break;
    }
    case ResultOutputWriteFailed:
        text.path = &output;
        // Any other errno may be left over from an earlier call, so it is ignored and the words
        // stay empty for the fallback below.
        if (isTransferError(callErrno))
            text.words = errorWords(callErrno);
        break;
    case ResultInputReadFailed:
        // EISDIR counts here as well, since on some systems a folder can be opened for reading and
        // fails only at the first read.
        if (isTransferError(callErrno) || callErrno == EISDIR)
            text.words = errorWords(callErrno);
        break;
    default:
        break;
    }
    // Reached with no words when the probes found nothing wrong, when errno was not usable, or for
    // codes without a case above.
    if (text.words.empty()) {
        const char *meaning = resultMeaning(result);
        text.words = meaning != nullptr ? meaning : "a result unknown to this version";
    }
    return text;
}

std::string failureLine(int result, const FailureText &text) {
    const char *name = resultName(result);
    // The same-file words continue the sentence, as in 'a.rtf' is the same file as the input;
    // other words follow a colon. An unknown code 99 ends the line with (result, 99).
    std::string line = quote(*text.path) + (text.sameFile ? " " : ": ") + text.words + " (";
    line += name != nullptr ? name : "result";
    line += ", " + std::to_string(result) + ")";
    return line;
}

void complain(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
}

} // namespace vcli
