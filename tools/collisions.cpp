#include "collisions.h"

#include <algorithm>
#include <tuple>

#include "messages.h"
#include "paths.h"

namespace vcli {

namespace {

constexpr std::size_t collisionsShown = 20;

std::uint64_t hashOf(const std::string &text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

bool sameFile(const FileInfo &a, const FileInfo &b) {
    return a.exists() && b.exists() && a.identified && b.identified && a.id == b.id;
}

} // namespace

/// Two jobs that cannot both run: the same output (ignoring case), or an output that is an
/// input file, by identity or by a name equal ignoring case.
struct CollisionCheck::Collision {
    std::uint64_t first;
    std::uint64_t second;
    bool outputIsInput; ///< second's output is first's input
    bool byName;        ///< found by equal hashes of names, to be confirmed by the names
    bool operator<(const Collision &other) const {
        return std::tie(first, second, outputIsInput) <
               std::tie(other.first, other.second, other.outputIsInput);
    }
};

/// A file the batch writes or reads besides its inputs and outputs: the report or the list.
struct CollisionCheck::OwnFile {
    std::string what;
    const std::string *path;
    FileInfo info;
    Place place;
    bool mayNotBeInput;
};

bool CollisionCheck::NameKey::operator<(const NameKey &other) const {
    return std::tie(hash, input, job) < std::tie(other.hash, other.input, other.job);
}

bool CollisionCheck::PlaceKey::operator<(const PlaceKey &other) const {
    return std::tie(folder, hash, job) < std::tie(other.folder, other.hash, other.job);
}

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

bool samePlace(const Place &a, const Place &b) {
    return a.known && b.known && a.folder == b.folder && a.rest == b.rest;
}

void CollisionCheck::add(std::uint64_t job, const std::string &input, const std::string &output,
                         const FileInfo &out, const Place &folder) {
    names.push_back({hashOf(foldedCase(output)), false, job});
    names.push_back({hashOf(foldedCase(input)), true, job});
    if (folder.known)
        places.push_back({folder.folder, hashOf(folder.rest + foldedCase(baseName(output))), job});
    if (out.exists() && out.identified)
        outputIds.emplace_back(out.id, job);
}

/// The identities of all inputs, needed only when some output already exists.
void CollisionCheck::collectInputIds(JobList &jobs) {
    Job job;
    jobs.rewind();
    for (std::uint64_t ordinal = 0; jobs.next(job); ++ordinal)
        if (const FileInfo in = fileInfo(job.input); in.exists() && in.identified)
            inputIds.emplace_back(in.id, ordinal);
}

std::vector<CollisionCheck::Collision> CollisionCheck::find(JobList &jobs) {
    std::set<Collision> found;
    if (!outputIds.empty())
        collectInputIds(jobs);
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

namespace {

/// The line naming both jobs of a collision, or an empty string when the names only share a
/// hash.
std::string collisionLine(bool outputIsInput, bool byName, const Job &first, const Job &second) {
    if (outputIsInput) {
        if (byName && foldedCase(first.input) != foldedCase(second.output))
            return {};
        return "the output " + quote(second.output) + " of " + quote(second.input) +
               (byName ? " names the input " : " is the same file as the input ") +
               quote(first.input);
    }
    if (foldedCase(first.output) == foldedCase(second.output)) {
        std::string line = quote(first.input) + " and " + quote(second.input) +
                           " would both write " + quote(first.output);
        if (first.output != second.output)
            line += " (as " + quote(second.output) + ", equal ignoring case)";
        return line;
    }
    if (!byName && samePlace(placeOf(first.output), placeOf(second.output)))
        return quote(first.input) + " and " + quote(second.input) + " would both write " +
               quote(first.output) + " (as " + quote(second.output) +
               ", the same file through a link)";
    return {};
}

} // namespace

/// Names both jobs of each collision (confirming equal hashes by the names themselves) and
/// says why nothing is converted.
std::vector<std::string> CollisionCheck::refusal(JobList &jobs) {
    const std::vector<Collision> collisions = find(jobs);
    std::vector<std::string> lines;
    if (collisions.empty())
        return lines;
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
        const std::string line = collisionLine(collision.outputIsInput, collision.byName,
                                               jobAt(collision.first), jobAt(collision.second));
        if (line.empty())
            continue; // two names of one hash
        if (++real <= collisionsShown)
            lines.push_back(line);
    }
    if (real > collisionsShown)
        lines.push_back("and " + std::to_string(real - collisionsShown) + " more collisions");
    if (real > 0)
        lines.push_back("nothing was converted: give the colliding inputs in separate runs or "
                        "with other output folders");
    return lines;
}

/// The report and the list are files of the batch as well: no output may be either, and the
/// report may not be an input or the list.
std::vector<std::string> CollisionCheck::ownFileRefusal(JobList &jobs, const std::string *report,
                                                        const std::string *list) {
    std::vector<OwnFile> own;
    if (report != nullptr)
        own.push_back({"the report", report, fileInfo(*report), placeOf(*report), true});
    if (list != nullptr)
        own.push_back({"the list", list, fileInfo(*list), placeOf(*list), false});
    std::vector<std::string> lines;
    if (own.empty())
        return lines;
    if (report != nullptr && list != nullptr &&
        (foldedCase(*report) == foldedCase(*list) || sameFile(own[0].info, own[1].info) ||
         samePlace(own[0].place, own[1].place)))
        lines.push_back("the report " + quote(*report) + " would overwrite the list " +
                        quote(*list));
    jobsOverwritingOwnFiles(jobs, own, lines);
    if (lines.empty())
        return lines;
    if (lines.size() > collisionsShown)
        lines.resize(collisionsShown);
    lines.push_back("nothing was converted: the report and the list must be files apart from "
                    "the inputs and outputs");
    return lines;
}

/// Adds a line for each job whose output would overwrite one of the batch's own files, or
/// whose input is the report, by name ignoring case, by place or by identity; stops once more
/// lines are found than are shown.
void CollisionCheck::jobsOverwritingOwnFiles(JobList &jobs, const std::vector<OwnFile> &own,
                                             std::vector<std::string> &lines) {
    std::vector<std::set<std::uint64_t>> outputThere(own.size());
    std::vector<std::set<std::uint64_t>> inputIsIt(own.size());
    findOwnFileJobs(jobs, own, outputThere, inputIsIt);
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
void CollisionCheck::findOwnFileJobs(JobList &jobs, const std::vector<OwnFile> &own,
                                     std::vector<std::set<std::uint64_t>> &outputThere,
                                     std::vector<std::set<std::uint64_t>> &inputIsIt) {
    bool wantInputIds = false;
    for (const OwnFile &file : own)
        wantInputIds = wantInputIds || (file.mayNotBeInput && file.info.exists());
    if (wantInputIds && inputIds.empty()) {
        collectInputIds(jobs);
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

} // namespace vcli
