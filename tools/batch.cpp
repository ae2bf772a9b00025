// A batch runs in two passes. Planning finds every input, names its output and writes the job
// to the job list, keeping in memory only hashes of the names (and the identities of files
// where outputs exist already), which is what refusing collisions before anything is written
// needs. Converting
// then reads the job list back on worker threads; each conversion writes a temporary file
// beside its output and renames it, so that an output is whole or absent under its name.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "job-list.h"
#include "messages.h"
#include "paths.h"
#include "platform.h"
#include "progress.h"
#include "report.h"
#include "threads.h"
#include "vintrel.h"
#include "walk.h"

namespace vcli {

namespace {

constexpr std::size_t collisionsShown = 20;
/// Longest part of an output's name kept in its temporary name, so that the added ending
/// cannot make the name too long for the file system.
constexpr std::size_t tempNameKept = 160;
constexpr const char *tempMarker = ".vintrel-tmp.";

/// Whether the output of a conversion ending with `result` is kept under its name: not when
/// the library could write none (a failed open), nor when a failed write or read cut it short.
bool outputKept(int result) {
    return result != ResultInputOpenFailed && result != ResultOutputOpenFailed &&
           result != ResultOutputWriteFailed && result != ResultInputReadFailed;
}

std::uint64_t hashOf(const std::string &text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

/// Two jobs that cannot both run: the same output (ignoring case), or an output that is an
/// input file, by identity or by a name equal ignoring case.
struct Collision {
    std::uint64_t first;
    std::uint64_t second;
    bool outputIsInput; ///< second's output is first's input
    bool byName;        ///< found by equal hashes of names, to be confirmed by the names
    bool operator<(const Collision &other) const {
        return std::tie(first, second, outputIsInput) <
               std::tie(other.first, other.second, other.outputIsInput);
    }
};

/// The hash of a path folded to lower case, for an input or an output of a job.
struct NameKey {
    std::uint64_t hash;
    bool input;
    std::uint64_t job;
    bool operator<(const NameKey &other) const {
        return std::tie(hash, input, job) < std::tie(other.hash, other.input, other.job);
    }
};

/// Where a file lands, by identity rather than by name: the nearest folder on its path that
/// exists, and the rest of the path below it, folded to lower case. Two outputs in one place
/// are one file, whatever links lie on their paths; nothing needs creating to find out.
struct Place {
    FileId folder;
    std::string rest;
    bool known = false; ///< false when no folder on the path could be identified
};

Place folderPlace(const std::string &folder) {
    std::string at = folder;
    std::string rest;
    for (;;) {
        const FileInfo info = fileInfo(at);
        if (info.directory && info.identified)
            return {info.id, foldedCase(rest), true};
        const std::string parent = folderOf(at);
        if (info.exists() || parent == at)
            return {};
        rest = baseName(at) + "/" + rest;
        at = parent;
    }
}

Place placeOf(const std::string &path) {
    Place place = folderPlace(folderOf(path));
    place.rest += foldedCase(baseName(path));
    return place;
}

struct PlaceKey {
    FileId folder;
    std::uint64_t hash; ///< of the rest of the path
    std::uint64_t job;
    bool operator<(const PlaceKey &other) const {
        return std::tie(folder, hash, job) < std::tie(other.folder, other.hash, other.job);
    }
};

/// A file the batch writes or reads besides its inputs and outputs: the report or the list.
struct OwnFile {
    std::string what;
    const std::string *path;
    FileInfo info;
    Place place;
    bool mayNotBeInput;
};

bool sameFile(const FileInfo &a, const FileInfo &b) {
    return a.exists() && b.exists() && a.identified && b.identified && a.id == b.id;
}

bool samePlace(const Place &a, const Place &b) {
    return a.known && b.known && a.folder == b.folder && a.rest == b.rest;
}

class Batch {
public:
    explicit Batch(const Options &given)
        : options(given), errors(!given.quiet && (given.forceProgress || isTerminal(stderr))) {}

    int run();

private:
    // Planning.
    bool planPath(const std::string &path, bool fromList);
    bool planList();
    bool addJob(const std::string &input, const std::string &output);
    void folderFailed(const std::string &folder, const std::string &words);
    void collectInputIds();
    std::vector<Collision> findCollisions();
    std::size_t refuse(const std::vector<Collision> &collisions);
    std::size_t refuseOwnFiles();
    std::vector<OwnFile> ownFiles() const;
    void jobsOverwritingOwnFiles(const std::vector<OwnFile> &own, std::vector<std::string> &lines);
    void findOwnFileJobs(const std::vector<OwnFile> &own,
                         std::vector<std::set<std::uint64_t>> &outputThere,
                         std::vector<std::set<std::uint64_t>> &inputIsIt);

    std::optional<int> plan();

    // Converting.
    std::optional<int> prepare();
    void convertAll();
    std::vector<Thread> startWorkers(unsigned threadCount);
    void work(unsigned slot);
    void convert(const Job &job, unsigned slot, std::string &readyFolder);
    std::string makeOutputFolder(const std::string &folder);
    std::string createTemporary(const std::string &output, const std::string &folder,
                                std::string &temporary, HeldFile &out);
    int convertInto(const Job &job, const HeldFile &in, HeldFile &out, const std::string &temporary,
                    FailureText &failure);
    void record(const Job &job, std::uint64_t bytes, int result, const std::string *reason,
                double seconds, const FailureText *failure);
    int finish(int status);

    const Options &options;
    ErrorStream errors;
    Report report;
    JobList jobs;
    Tally tally;
    bool listFailed = false;

    // What the collision check keeps per job.
    std::vector<NameKey> names;
    std::vector<std::pair<FileId, std::uint64_t>> inputIds;         ///< input file, job
    std::vector<std::pair<FileId, std::uint64_t>> outputIds;        ///< existing output, job
    std::vector<PlaceKey> places;                                   ///< where each output lands
    std::vector<std::pair<std::string, std::string>> unreadFolders; ///< folder, why

    Mutex jobLock; ///< guards reading the job list
    Mutex doneLock;
    ConditionVariable doneChanged;
    unsigned workersLeft = 0;
    std::atomic<std::uint64_t> tempCounter{0};
    unsigned long pid = processId();
    std::chrono::steady_clock::time_point lastDrawn = std::chrono::steady_clock::now();
    std::string plannedFolder; ///< the folder of the last planned output
    bool plannedFolderExists = false;
    Place plannedPlace; ///< where outputs in plannedFolder land
    bool nulInList = false;
};

/// Planning looks up only the output, which in a first run does not exist; the input is looked
/// up by the thread that converts it, unless the output exists (for --skip-existing and for
/// the check that no output is an input).
bool Batch::addJob(const std::string &input, const std::string &output) {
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
    const std::uint64_t ordinal = jobs.size();
    names.push_back({hashOf(foldedCase(output)), false, ordinal});
    names.push_back({hashOf(foldedCase(input)), true, ordinal});
    if (plannedPlace.known)
        places.push_back({plannedPlace.folder,
                          hashOf(plannedPlace.rest + foldedCase(baseName(output))), ordinal});
    if (out.exists()) {
        if (out.identified)
            outputIds.emplace_back(out.id, ordinal);
        if (options.skipExisting) {
            const FileInfo in = fileInfo(input);
            job.skip = in.exists() && out.regular && out.modified >= in.modified;
        }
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
void Batch::folderFailed(const std::string &folder, const std::string &words) {
    errors.message("cannot read folder " + quote(folder) + ": " + words);
    tally.fail(ResultInputOpenFailed);
    unreadFolders.emplace_back(folder, words);
}

/// Plans one INPUT or one path of a list. A relative path from a list keeps its folders
/// under the output folder; anything else lands directly in it.
bool Batch::planPath(const std::string &path, bool fromList) {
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

bool Batch::planList() {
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

/// The identities of all inputs, needed only when some output already exists.
void Batch::collectInputIds() {
    Job job;
    jobs.rewind();
    for (std::uint64_t ordinal = 0; jobs.next(job); ++ordinal)
        if (const FileInfo in = fileInfo(job.input); in.exists() && in.identified)
            inputIds.emplace_back(in.id, ordinal);
}

std::vector<Collision> Batch::findCollisions() {
    std::set<Collision> found;
    if (!outputIds.empty())
        collectInputIds();
    // Identities first, so that a pair found both ways is named by its identity.
    std::sort(inputIds.begin(), inputIds.end());
    for (const auto &[id, job] : outputIds) {
        const auto at = std::lower_bound(inputIds.begin(), inputIds.end(),
                                         std::make_pair(id, std::uint64_t{0}));
        if (at != inputIds.end() && at->first == id)
            found.insert({at->second, job, true, false});
    }
    std::sort(names.begin(), names.end());
    for (std::size_t start = 0, end = 0; start < names.size(); start = end) {
        // Outputs sort before inputs within a group of equal hashes.
        while (end < names.size() && names[end].hash == names[start].hash)
            ++end;
        std::size_t inputs = start;
        while (inputs < end && !names[inputs].input)
            ++inputs;
        if (inputs == start)
            continue; // inputs only: one input named twice is found by its outputs
        for (std::size_t i = start + 1; i < inputs; ++i)
            found.insert({names[start].job, names[i].job, false, true});
        for (std::size_t i = inputs; i < end; ++i)
            found.insert({names[i].job, names[start].job, true, true});
    }
    // Outputs that are one file through links: by their places.
    std::sort(places.begin(), places.end());
    for (std::size_t start = 0, end = 0; start < places.size(); start = end) {
        while (end < places.size() && places[end].folder == places[start].folder &&
               places[end].hash == places[start].hash)
            ++end;
        for (std::size_t i = start + 1; i < end; ++i)
            found.insert({places[start].job, places[i].job, false, false});
    }
    return {found.begin(), found.end()};
}

/// Names both jobs of each collision (confirming equal hashes by the names themselves) and
/// prints why nothing is converted; returns the number of real collisions.
std::size_t Batch::refuse(const std::vector<Collision> &collisions) {
    std::set<std::uint64_t> wanted;
    for (const Collision &collision : collisions) {
        wanted.insert(collision.first);
        wanted.insert(collision.second);
    }
    std::vector<std::pair<std::uint64_t, Job>> named;
    Job job;
    jobs.rewind();
    for (std::uint64_t ordinal = 0; jobs.next(job); ++ordinal)
        if (wanted.count(ordinal) != 0)
            named.emplace_back(ordinal, job);
    const auto jobAt = [&](std::uint64_t ordinal) -> const Job & {
        return std::lower_bound(named.begin(), named.end(), std::make_pair(ordinal, Job()),
                                [](const auto &a, const auto &b) { return a.first < b.first; })
            ->second;
    };
    std::size_t real = 0;
    for (const Collision &collision : collisions) {
        const Job &first = jobAt(collision.first);
        const Job &second = jobAt(collision.second);
        std::string line;
        if (collision.outputIsInput) {
            if (collision.byName && foldedCase(first.input) != foldedCase(second.output))
                continue; // two names of one hash
            line = "the output " + quote(second.output) + " of " + quote(second.input) +
                   (collision.byName ? " names the input " : " is the same file as the input ") +
                   quote(first.input);
        } else if (foldedCase(first.output) == foldedCase(second.output)) {
            line = quote(first.input) + " and " + quote(second.input) + " would both write " +
                   quote(first.output);
            if (first.output != second.output)
                line += " (as " + quote(second.output) + ", equal ignoring case)";
        } else if (const Place a = placeOf(first.output), b = placeOf(second.output);
                   !collision.byName && a.known && b.known && a.folder == b.folder &&
                   a.rest == b.rest) {
            line = quote(first.input) + " and " + quote(second.input) + " would both write " +
                   quote(first.output) + " (as " + quote(second.output) +
                   ", the same file through a link)";
        } else {
            continue; // two names of one hash
        }
        if (++real <= collisionsShown)
            errors.message(line);
    }
    if (real > collisionsShown)
        errors.message("and " + std::to_string(real - collisionsShown) + " more collisions");
    if (real > 0)
        errors.message("nothing was converted: give the colliding inputs in separate runs or "
                       "with other output folders");
    return real;
}

/// The report and the list are files of the batch as well: no output may be either, and the
/// report may not be an input or the list. Returns the number of such conflicts, each named.
std::size_t Batch::refuseOwnFiles() {
    const std::vector<OwnFile> own = ownFiles();
    if (own.empty())
        return 0;
    std::vector<std::string> lines;
    if (own.size() == 2 &&
        (foldedCase(options.report) == foldedCase(options.filesFrom) ||
         sameFile(own[0].info, own[1].info) || samePlace(own[0].place, own[1].place)))
        lines.push_back("the report " + quote(options.report) + " would overwrite the list " +
                        quote(options.filesFrom));
    jobsOverwritingOwnFiles(own, lines);
    for (std::size_t i = 0; i < lines.size() && i < collisionsShown; ++i)
        errors.message(lines[i]);
    if (!lines.empty())
        errors.message("nothing was converted: the report and the list must be files apart "
                       "from the inputs and outputs");
    return lines.size();
}

std::vector<OwnFile> Batch::ownFiles() const {
    std::vector<OwnFile> own;
    if (options.hasReport)
        own.push_back({"the report", &options.report, fileInfo(options.report),
                       placeOf(options.report), true});
    if (options.hasFilesFrom && options.filesFrom != "-")
        own.push_back({"the list", &options.filesFrom, fileInfo(options.filesFrom),
                       placeOf(options.filesFrom), false});
    return own;
}

/// Adds a line for each job whose output would overwrite one of the batch's own files, or
/// whose input is the report, by name ignoring case, by place or by identity; stops once more
/// lines are found than are shown.
void Batch::jobsOverwritingOwnFiles(const std::vector<OwnFile> &own,
                                    std::vector<std::string> &lines) {
    std::vector<std::set<std::uint64_t>> outputThere(own.size());
    std::vector<std::set<std::uint64_t>> inputIsIt(own.size());
    findOwnFileJobs(own, outputThere, inputIsIt);
    Job job;
    jobs.rewind();
    for (std::uint64_t ordinal = 0; jobs.next(job); ++ordinal) {
        for (std::size_t i = 0; i < own.size(); ++i) {
            const OwnFile &file = own[i];
            const std::string key = foldedCase(*file.path);
            if (foldedCase(job.output) == key ||
                (outputThere[i].count(ordinal) != 0 && samePlace(placeOf(job.output), file.place)))
                lines.push_back("the output " + quote(job.output) + " of " + quote(job.input) +
                                " would overwrite " + file.what + " " + quote(*file.path));
            if (file.mayNotBeInput &&
                (foldedCase(job.input) == key || inputIsIt[i].count(ordinal) != 0))
                lines.push_back(file.what + " " + quote(*file.path) +
                                " would overwrite the input " + quote(job.input));
        }
        if (lines.size() > collisionsShown)
            break;
    }
}

/// The jobs whose outputs land in the place of each own file, from the places kept in
/// planning, and those whose inputs are the report itself, by identity.
void Batch::findOwnFileJobs(const std::vector<OwnFile> &own,
                            std::vector<std::set<std::uint64_t>> &outputThere,
                            std::vector<std::set<std::uint64_t>> &inputIsIt) {
    bool wantInputIds = false;
    for (const OwnFile &file : own)
        wantInputIds = wantInputIds || (file.mayNotBeInput && file.info.exists());
    if (wantInputIds && inputIds.empty()) {
        collectInputIds();
        std::sort(inputIds.begin(), inputIds.end());
    }
    for (std::size_t i = 0; i < own.size(); ++i) {
        const OwnFile &file = own[i];
        if (file.place.known) {
            const std::uint64_t hash = hashOf(file.place.rest);
            for (auto at = std::lower_bound(places.begin(), places.end(),
                                            PlaceKey{file.place.folder, hash, 0});
                 at != places.end() && at->folder == file.place.folder && at->hash == hash; ++at)
                outputThere[i].insert(at->job);
        }
        if (file.mayNotBeInput && file.info.exists() && file.info.identified)
            for (auto at = std::lower_bound(inputIds.begin(), inputIds.end(),
                                            std::make_pair(file.info.id, std::uint64_t{0}));
                 at != inputIds.end() && at->first == file.info.id; ++at)
                inputIsIt[i].insert(at->second);
    }
}

void Batch::record(const Job &job, std::uint64_t bytes, int result, const std::string *reason,
                   double seconds, const FailureText *failure) {
    if (result == ResultOk)
        ++tally.converted;
    else
        tally.fail(result);
    tally.bytes += bytes;
    if (failure != nullptr)
        errors.message(failureLine(result, *failure));
    if (report.active())
        report.write({&job.input, &job.output,
                      result == ResultOk ? OutcomeConverted : OutcomeFailed, result, reason, bytes,
                      seconds});
}

void Batch::convert(const Job &job, unsigned slot, std::string &readyFolder) {
    if (job.skip) {
        ++tally.skipped;
        if (report.active())
            report.write({&job.input, &job.output, OutcomeSkipped, 0, nullptr, 0, 0.0});
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto secondsSince = [&started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // The input is held open from here on and the library reads it through the descriptor,
    // so that what was checked is what is converted.
    HeldFile in = openInput(job.input);
    if (in.error != 0 || !in.regular) {
        const std::string words = in.error != 0 ? errorWords(in.error) : "not a regular file";
        const FailureText failure{&job.input, words};
        record(job, 0, ResultInputOpenFailed, &words, secondsSince(), &failure);
        return;
    }
    const std::string folder = folderOf(job.output);
    std::string temporary;
    HeldFile out;
    std::string problem = readyFolder == folder ? std::string() : makeOutputFolder(folder);
    if (problem.empty()) {
        readyFolder = folder;
        problem = createTemporary(job.output, folder, temporary, out);
    }
    if (!problem.empty()) {
        const FailureText failure{&job.output, problem};
        record(job, in.size, ResultOutputOpenFailed, &problem, secondsSince(), &failure);
        closeFile(in);
        return;
    }
    holdTemporary(slot, temporary);
    FailureText failure{&job.input, {}};
    const int result = convertInto(job, in, out, temporary, failure);
    releaseTemporary(slot);
    closeFile(out);
    closeFile(in);
    if (failure.path == &temporary)
        failure.path = &job.output;
    record(job, in.size, result, result == ResultOk ? nullptr : &failure.words, secondsSince(),
           result == ResultOk ? nullptr : &failure);
}

std::string Batch::makeOutputFolder(const std::string &folder) {
    const int error = makeFolders(folder);
    return error == 0 ? std::string()
                      : "cannot create folder " + quote(folder) + ": " + errorWords(error);
}

/// The temporary file is created here, exclusively and not through a link, under a name no
/// one can guess; the library then opens it by that name. (Through the descriptor's name it
/// would cost a look-up in /proc that slows small files by a tenth.) Returns the problem in
/// words, or an empty string.
std::string Batch::createTemporary(const std::string &output, const std::string &folder,
                                   std::string &temporary, HeldFile &out) {
    const std::string name = "." + baseName(output).substr(0, tempNameKept) + tempMarker +
                             std::to_string(pid) + "." + std::to_string(tempCounter++) + ".";
    for (int attempt = 0; attempt < 16; ++attempt) {
        char random[17];
        std::snprintf(random, sizeof random, "%016llx",
                      static_cast<unsigned long long>(randomBits()));
        temporary = joinPath(folder, name + random);
        out = createExclusive(temporary);
        if (out.error != EEXIST)
            break;
    }
    if (out.error == 0)
        return {};
    return "cannot create a temporary file in " + quote(folder) + ": " + errorWords(out.error);
}

/// Converts the held input into the temporary file and puts the output in place, or removes
/// it; returns the result, with `failure` explaining one that is not ResultOk.
int Batch::convertInto(const Job &job, const HeldFile &in, HeldFile &out,
                       const std::string &temporary, FailureText &failure) {
    errno = 0;
    int result = (options.utf8 ? vintrel_utf8 : vintrel)(in.path.c_str(), out.path.c_str());
    const int callErrno = errno;
    if (result != ResultOk)
        failure = explainFailure(result, job.input, temporary, callErrno);
    if (!outputKept(result)) {
        removeFile(temporary);
        if (result == ResultOutputWriteFailed || result == ResultInputReadFailed)
            failure.words += "; the partial output was removed";
        return result;
    }
    // After a fault of the document the output is kept, usable up to the fault, as in the
    // one-file form, and dated before its input, so that --skip-existing converts it again.
    if (result != ResultOk)
        setModified(out, in.modified - 1000000000);
    if (const int error = replaceFile(temporary, job.output); error != 0) {
        removeFile(temporary);
        result = ResultOutputOpenFailed;
        failure = {&job.output, errorWords(error)};
    }
    return result;
}

void Batch::work(unsigned slot) {
    std::string readyFolder;
    Job job;
    for (;;) {
        {
            Lock guard(jobLock);
            if (interruptSignal() != 0 || !jobs.next(job))
                break;
        }
        convert(job, slot, readyFolder);
    }
    Lock guard(doneLock);
    --workersLeft;
    doneChanged.notifyAll();
}

int Batch::finish(int status) {
    errors.endProgress();
    if (const int error = report.close(); error != 0) {
        errors.message("cannot write the report " + quote(options.report) + ": " +
                       errorWords(error));
        if (status == 0)
            status = exitFailed;
    }
    if (const int signal = interruptSignal(); signal != 0) {
        const std::uint64_t notStarted =
            tally.total > tally.done() ? tally.total - tally.done() : 0;
        errors.message("interrupted: " + summaryLine(tally) + "; " + std::to_string(notStarted) +
                       " not started");
        return exitInterruptedBase + signal;
    }
    if (!options.quiet)
        errors.message(summaryLine(tally));
    return status;
}

/// Finds every input and names its output, then refuses the batch when outputs collide or
/// would overwrite an input, the report or the list. Returns the exit status when the batch
/// ends here.
std::optional<int> Batch::plan() {
    bool going = true;
    for (const std::string &operand : options.operands)
        if (!(going = planPath(operand, false)))
            break;
    if (going && options.hasFilesFrom)
        planList();
    if (nulInList)
        return exitUsage;
    if (listFailed)
        return finish(exitFailed);
    tally.total = jobs.size() + tally.failed; // folders that could not be read count as failed
    if (interruptSignal() != 0)
        return finish(exitFailed);
    if (const std::vector<Collision> collisions = findCollisions();
        !collisions.empty() && refuse(collisions) > 0)
        return exitUsage;
    if (refuseOwnFiles() > 0)
        return exitUsage;
    return std::nullopt;
}

/// Planning succeeded: only now is any file written. Opens the report, creates the output
/// folder and rewinds the job list; returns the exit status when the batch ends here.
std::optional<int> Batch::prepare() {
    if (options.hasReport) {
        if (const int error = report.open(options.report); error != 0) {
            // A FIFO as the report waits in the open for its reader, until a signal.
            if (interruptSignal() != 0)
                return finish(exitFailed);
            complain("cannot write the report " + quote(options.report) + ": " + errorWords(error));
            return exitFailed;
        }
        for (const auto &[folder, words] : unreadFolders)
            report.write({&folder, nullptr, OutcomeFailed, ResultInputOpenFailed, &words, 0, 0.0});
    }
    if (jobs.size() == 0) {
        errors.message(tally.failed > 0 ? "no input file to convert"
                                        : "nothing to do: no input file found");
        return finish(tally.failed > 0 ? exitFailed : 0);
    }
    if (const std::string problem = makeOutputFolder(options.outputDir); !problem.empty()) {
        errors.message(problem);
        return finish(exitFailed);
    }
    if (!jobs.rewind()) {
        errors.message("cannot read back the list of inputs");
        return finish(exitFailed);
    }
    return std::nullopt;
}

/// Converts the jobs on worker threads and draws the progress line until all have ended.
void Batch::convertAll() {
    const unsigned wanted = options.jobs != 0 ? options.jobs : usableCpus();
    const auto threadCount = static_cast<unsigned>(
        std::min<std::uint64_t>(wanted, std::max<std::uint64_t>(tally.total, 1)));
    prepareTemporaries(threadCount);
    workersLeft = threadCount;
    std::vector<Thread> workers = startWorkers(threadCount);
    doneLock.lock();
    while (workersLeft > 0) {
        doneChanged.waitFor(doneLock, std::chrono::milliseconds(200));
        doneLock.unlock();
        errors.drawProgress(tally);
        doneLock.lock();
    }
    doneLock.unlock();
    for (Thread &worker : workers)
        worker.join();
}

/// The system may refuse threads (a limit on processes, or on memory for their stacks): the
/// batch goes on with those it has, or on this thread when it has none.
std::vector<Thread> Batch::startWorkers(unsigned threadCount) {
    std::vector<Thread> workers;
    workers.reserve(threadCount);
    unsigned started = 0;
    try {
        for (; started < threadCount; ++started)
            workers.emplace_back([this, started] { work(started); });
    } catch (const std::exception &) {
        {
            Lock guard(doneLock);
            workersLeft -= threadCount - started;
        }
        errors.message("could start only " + std::to_string(started) + " of " +
                       std::to_string(threadCount) + " threads; converting with " +
                       std::to_string(started > 0 ? started : 1));
        if (started == 0) {
            workersLeft = 1;
            work(0);
        }
    }
    return workers;
}

int Batch::run() {
    catchInterrupts();
    if (const std::optional<int> ended = plan())
        return *ended;
    if (const std::optional<int> ended = prepare())
        return *ended;
    convertAll();
    return finish(tally.failed > 0 ? exitFailed : 0);
}

} // namespace

int runBatch(const Options &options) {
    Batch batch(options);
    return batch.run();
}

} // namespace vcli
