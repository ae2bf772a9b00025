// A batch runs in two passes. Planning (plan.cpp) finds every input, names its output and
// writes the job to the job list, and the collision check (collisions.cpp) refuses the batch
// before anything is written. Converting then reads the job list back on worker threads; each
// conversion writes a temporary file beside its output (temporary.cpp) and renames it, so
// that an output is whole or absent under its name.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collisions.h"
#include "job-list.h"
#include "messages.h"
#include "paths.h"
#include "plan.h"
#include "platform.h"
#include "progress.h"
#include "report.h"
#include "result-rules.h"
#include "temporary.h"
#include "threads.h"
#include "vintrel.h"

namespace vcli {

namespace {

/// How often an input that changes while it is converted is converted again.
constexpr int conversionAttempts = 3;

/// How much earlier than its input an output that may not reflect it is dated, so that
/// --skip-existing converts it again.
constexpr std::int64_t agedBy = 1000000000;

/// 0 when `folder` exists or can be created, else the errno saying why not: a file in the way,
/// or a nearest existing folder that may not be written.
int folderCreatable(const std::string &folder) {
    std::string at = folder;
    for (;;) {
        const FileInfo info = fileInfo(at);
        if (info.exists()) {
            if (!info.directory)
                return ENOTDIR;
            return at == folder ? 0 : accessError(at, true);
        }
        if (info.error != ENOENT)
            return info.error;
        const std::string parent = folderOf(at);
        if (parent == at)
            return 0;
        at = parent;
    }
}

class Batch {
public:
    explicit Batch(const Options &given)
        : options(given), errors(!given.quiet && (given.forceProgress || isTerminal(stderr))) {}

    int run();

private:
    std::optional<int> plan();
    std::optional<int> prepare();
    void convertAll();
    std::vector<Thread> startWorkers(unsigned threadCount);
    void work(unsigned slot);
    void convert(const Job &job, unsigned slot, std::string &readyFolder);
    std::string prepareFolder(const std::string &folder);
    int convertOnce(const Job &job, HeldFile &in, unsigned slot, bool lastAttempt,
                    FailureText &failure, bool &changed);
    int putInPlace(const Job &job, int result, std::optional<std::int64_t> agedFrom, HeldFile &out,
                   const std::string &temporary, FailureText &failure);
    void record(const Job &job, std::uint64_t bytes, int result, const std::string *reason,
                double seconds, const FailureText *failure);
    int finish(int status);

    const Options &options;
    ErrorStream errors;
    Report report;
    JobList jobs;
    Tally tally;
    CollisionCheck check;
    std::vector<std::pair<std::string, std::string>> unreadFolders; ///< folder, why

    Mutex jobLock; ///< guards reading the job list
    Mutex doneLock;
    ConditionVariable doneChanged;
    unsigned workersLeft = 0;
    const TemporaryOwner owner = thisProcess();
    Mutex foldersLock;
    std::set<std::string> preparedFolders; ///< output folders made and cleaned of stale files
};

/// Finds every input and names its output, then refuses the batch when outputs collide or
/// would overwrite an input, the report or the list. Returns the exit status when the batch
/// ends here.
std::optional<int> Batch::plan() {
    Planner planner(options, errors, tally, jobs, check);
    planner.run();
    unreadFolders = std::move(planner.unreadFolders);
    if (planner.nulInList)
        return exitUsage;
    if (planner.listFailed)
        return finish(exitFailed);
    tally.total = jobs.size() + tally.failed; // folders that could not be read count as failed
    if (interruptSignal() != 0)
        return finish(exitFailed);
    std::vector<std::string> lines = check.refusal(jobs);
    if (lines.empty())
        lines = check.ownFileRefusal(
            jobs, options.hasReport ? &options.report : nullptr,
            options.hasFilesFrom && options.filesFrom != "-" ? &options.filesFrom : nullptr);
    for (const std::string &line : lines)
        errors.message(line);
    if (!lines.empty())
        return exitUsage;
    return std::nullopt;
}

/// Planning succeeded: only now is any file written. Checks that the output folder can be
/// made, opens the report and rewinds the job list; returns the exit status when the batch
/// ends here. The folders of the outputs are made as the first output of each is written, so
/// that an input that cannot be opened leaves none.
std::optional<int> Batch::prepare() {
    if (jobs.size() > 0) {
        if (const int error = folderCreatable(options.outputDir); error != 0) {
            errors.message("cannot create folder " + quote(options.outputDir) + ": " +
                           errorWords(error));
            return finish(exitFailed);
        }
    }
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
    if (!jobs.rewind()) {
        errors.message("cannot read back the list of inputs");
        return finish(exitFailed);
    }
    return std::nullopt;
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

/// Makes the folder of an output the first time a worker writes into it, and removes the
/// temporaries that ended runs of this host left there; returns the problem in words, or an
/// empty string.
std::string Batch::prepareFolder(const std::string &folder) {
    {
        Lock guard(foldersLock);
        if (preparedFolders.count(folder) != 0)
            return {};
    }
    if (const int error = makeFolders(folder); error != 0)
        return "cannot create folder " + quote(folder) + ": " + errorWords(error);
    bool first = false;
    {
        Lock guard(foldersLock);
        first = preparedFolders.insert(folder).second;
    }
    if (first) {
        std::uint64_t removed = 0;
        for (const StaleTemporary &left : removeStaleTemporaries(folder, owner, removed))
            errors.message("cannot remove " + quote(left.path) +
                           ", the temporary file of an ended run: " + errorWords(left.error));
    }
    return {};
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
    for (int attempt = 1;; ++attempt) {
        // The input is held open from here on and the library reads it through the
        // descriptor, so that what was checked is what is converted.
        HeldFile in = openInput(job.input);
        if (in.error != 0 || !in.regular) {
            const std::string words = in.error != 0 ? errorWords(in.error) : "not a regular file";
            const FailureText failure{&job.input, words};
            record(job, 0, ResultInputOpenFailed, &words, secondsSince(), &failure);
            return;
        }
        const std::string folder = folderOf(job.output);
        if (readyFolder != folder) {
            if (std::string problem = prepareFolder(folder); !problem.empty()) {
                const FailureText failure{&job.output, problem};
                record(job, in.size, ResultOutputOpenFailed, &problem, secondsSince(), &failure);
                closeFile(in);
                return;
            }
            readyFolder = folder;
        }
        FailureText failure{&job.input, {}};
        bool changed = false;
        const bool last = attempt == conversionAttempts;
        const int result = convertOnce(job, in, slot, last, failure, changed);
        closeFile(in);
        if (changed && !last)
            continue; // the input changed while it was read: once more, from what it is now
        if (changed)
            errors.message(quote(job.input) +
                           " changed while it was converted; its output is "
                           "dated before it, so that --skip-existing converts it again");
        record(job, in.size, result, result == ResultOk ? nullptr : &failure.words, secondsSince(),
               result == ResultOk ? nullptr : &failure);
        return;
    }
}

/// Converts the held input into a new temporary file and puts the output in place, or
/// removes it; returns the result, with `failure` explaining one that is not ResultOk.
/// `changed` tells that the input changed while it was read, or that another file was moved
/// over it: the output is then removed, or on the last attempt kept and dated before the
/// input as it is now, so that it never looks newer than an input it may not reflect.
int Batch::convertOnce(const Job &job, HeldFile &in, unsigned slot, bool lastAttempt,
                       FailureText &failure, bool &changed) {
    std::string temporary;
    HeldFile out;
    const std::string folder = folderOf(job.output);
    if (std::string problem =
            createTemporary(job.output, folder, owner, randomBits, temporary, out);
        !problem.empty()) {
        failure = {&job.output, problem};
        return ResultOutputOpenFailed;
    }
    holdTemporary(slot, temporary);
    errno = 0;
    int result = (options.utf8 ? vintrel_utf8 : vintrel)(in.path.c_str(), out.path.c_str());
    const int callErrno = errno;
    if (result != ResultOk)
        failure = explainFailure(result, job.input, temporary, callErrno);
    FileInfo now;
    changed = result != ResultInputOpenFailed && !unchangedSinceOpened(in, job.input, now);
    std::optional<std::int64_t> agedFrom;
    if (changed && !lastAttempt)
        result = ResultInputOpenFailed; // nothing kept of this attempt
    else if (changed)
        agedFrom = now.exists() ? now.modified : in.modified;
    else if (result != ResultOk)
        agedFrom = in.modified;
    result = putInPlace(job, result, agedFrom, out, temporary, failure);
    releaseTemporary(slot);
    closeFile(out);
    if (failure.path == &temporary)
        failure.path = &job.output;
    return result;
}

/// Renames the temporary to the output, dated a second before `agedFrom` when that is given,
/// or removes it when the result keeps no output.
int Batch::putInPlace(const Job &job, int result, std::optional<std::int64_t> agedFrom,
                      HeldFile &out, const std::string &temporary, FailureText &failure) {
    const auto removed = [&temporary, &failure] {
        if (const int error = removeFile(temporary); error != 0 && error != ENOENT)
            failure.words += "; the temporary file " + quote(temporary) +
                             " cannot be removed: " + errorWords(error);
    };
    if (!outputKept(result)) {
        if (result == ResultOutputWriteFailed || result == ResultInputReadFailed)
            failure.words += "; the partial output was removed";
        removed();
        return result;
    }
    // After a fault of the document the output is kept, usable up to the fault, as in the
    // one-file form, and dated before its input, so that --skip-existing converts it again.
    if (agedFrom)
        setModified(out, *agedFrom - agedBy);
    if (const int error = replaceFile(temporary, job.output); error != 0) {
        result = ResultOutputOpenFailed;
        failure = {&job.output, errorWords(error)};
        removed();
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
