#include "plan.h"

#include <cerrno>
#include <cstdio>

#include "messages.h"
#include "paths.h"
#include "platform.h"
#include "vintrel.h"
#include "walk.h"

namespace vcli {

bool Planner::run() {
    for (const std::string &operand : options.operands)
        if (!planPath(operand, false))
            return false;
    return !options.hasFilesFrom || planList();
}

/// Planning looks up only the output, which in a first run does not exist; the input is looked
/// up by the thread that converts it, unless the output exists (for --skip-existing and for
/// the check that no output is an input).
bool Planner::addJob(const std::string &input, const std::string &output) {
    // In a folder that does not exist yet, no output exists: the folder is looked up once
    // for the run of outputs that share it.
    const std::string folder = folderOf(output);
    if (folder != plannedFolder) {
        plannedFolder = folder;
        plannedPlace = folderPlace(folder);
        plannedFolderExists =
            plannedPlace.known ? plannedPlace.rest.empty() : fileInfo(folder).directory;
    }
    FileInfo out;
    if (plannedFolderExists)
        out = fileInfo(output);
    else
        out.error = ENOENT;
    Job job;
    job.input = input;
    job.output = output;
    check.add(jobs.size(), input, output, out, plannedPlace);
    if (out.exists() && options.skipExisting) {
        const FileInfo in = fileInfo(input);
        job.skip = in.exists() && out.regular && out.modified >= in.modified;
    }
    if (!jobs.add(job)) {
        errors.message("cannot keep the list of inputs in a temporary file: " +
                       errorWords(errno != 0 ? errno : EIO));
        listFailed = true;
        return false;
    }
    // While a large tree is walked, the progress line counts the files found.
    if (jobs.size() % 1024 == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastDrawn >= std::chrono::milliseconds(200)) {
            errors.drawLine(std::to_string(jobs.size()) + " files found");
            lastDrawn = now;
        }
    }
    return interruptSignal() == 0;
}

/// A folder that cannot be read is a failure; it goes into the report once that is open.
void Planner::folderFailed(const std::string &folder, const std::string &words) {
    errors.message("cannot read folder " + quote(folder) + ": " + words);
    tally.fail(ResultInputOpenFailed);
    unreadFolders.emplace_back(folder, words);
}

/// Plans one INPUT or one path of a list. A relative path from a list keeps its folders
/// under the output folder; anything else lands directly in it.
bool Planner::planPath(const std::string &path, bool fromList) {
    const std::string kept = fromList ? relativeUnder(path) : std::string();
    const FileInfo info = fileInfo(path);
    if (info.directory) {
        const std::string outputRoot =
            kept.empty() ? options.outputDir : joinPath(options.outputDir, kept);
        return walkFolder(
            path, outputRoot, options.suffix,
            [this](const std::string &input, const std::string &output) {
                return addJob(input, output);
            },
            [this](const std::string &folder, const std::string &words) {
                folderFailed(folder, words);
            });
    }
    // A file, or a path that names nothing: the conversion will say what is wrong with it.
    const std::string name = outputName(baseName(path), options.suffix);
    const std::string::size_type slash = kept.find_last_of('/');
    const std::string folder = slash == std::string::npos
                                   ? options.outputDir
                                   : joinPath(options.outputDir, kept.substr(0, slash));
    return addJob(path, joinPath(folder, name));
}

bool Planner::planList() {
    const bool fromStdin = options.filesFrom == "-";
    if (fromStdin && options.stdinClosed) {
        errors.message("cannot read the list '-': standard input is closed");
        listFailed = true;
        return false;
    }
    std::FILE *list = fromStdin ? stdin : std::fopen(options.filesFrom.c_str(), "rb");
    if (list == nullptr) {
        errors.message("cannot read the list " + quote(options.filesFrom) + ": " +
                       errorWords(errno));
        listFailed = true;
        return false;
    }
    const int separator = options.nulSeparated ? 0 : '\n';
    std::string path;
    bool going = true;
    for (;;) {
        const int c = std::getc(list);
        if (c == EOF && std::ferror(list) && errno == EINTR && interruptSignal() == 0) {
            std::clearerr(list);
            continue;
        }
        if (c == 0 && separator != 0) {
            errors.message("the list " + quote(options.filesFrom) +
                           " holds NUL bytes: give -0 (--null) to read a list that ends each "
                           "path with a NUL byte, as find -print0 writes");
            nulInList = true;
            going = false;
            break;
        }
        if (c == EOF || c == separator) {
            // Blank lines (empty records) are skipped.
            if (!path.empty() && !(going = planPath(path, true)))
                break;
            path.clear();
            if (c == EOF)
                break;
            continue;
        }
        path += static_cast<char>(c);
    }
    if (going && std::ferror(list) && interruptSignal() == 0) {
        errors.message("cannot read the list " + quote(options.filesFrom) + ": " +
                       errorWords(errno != 0 ? errno : EIO));
        listFailed = true;
        going = false;
    }
    if (!fromStdin)
        std::fclose(list);
    return going;
}

} // namespace vcli
