// Refusing a batch before anything is written: two outputs that are one file (by their names
// ignoring case, or through links), an output that is an input, and outputs or inputs that are
// the batch's own files (the report and the list). Planning notes each job as it is found,
// keeping only hashes of names and identities of files; the names themselves are read back
// from the job list for the few jobs that collide.
#ifndef VINTREL_TOOLS_COLLISIONS_H
#define VINTREL_TOOLS_COLLISIONS_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "job-list.h"
#include "platform.h"

namespace vcli {

/// Where a file lands, by identity rather than by name: the nearest folder on its path that
/// exists, and the rest of the path below it, folded to lower case. Two outputs in one place
/// are one file, whatever links lie on their paths; nothing needs creating to find out.
struct Place {
    FileId folder;
    std::string rest;
    bool known = false; ///< false when no folder on the path could be identified
};

Place folderPlace(const std::string &folder);
Place placeOf(const std::string &path);
bool samePlace(const Place &a, const Place &b);

class CollisionCheck {
public:
    /// Notes the job numbered `job`: its output as looked up (not existing when its folder
    /// does not), and the place of the output's folder.
    void add(std::uint64_t job, const std::string &input, const std::string &output,
             const FileInfo &out, const Place &folder);

    /// The lines that refuse the batch, naming both jobs of each collision, and what to do;
    /// none when the batch can run.
    std::vector<std::string> refusal(JobList &jobs);

    /// The lines that refuse the batch because an output would overwrite the report or the
    /// list, the report an input, or the report the list (nullptr for what the batch lacks).
    std::vector<std::string> ownFileRefusal(JobList &jobs, const std::string *report,
                                            const std::string *list);

private:
    struct Collision;
    struct OwnFile;
    void collectInputIds(JobList &jobs);
    std::vector<Collision> find(JobList &jobs);
    void jobsOverwritingOwnFiles(JobList &jobs, const std::vector<OwnFile> &own,
                                 std::vector<std::string> &lines);
    void findOwnFileJobs(JobList &jobs, const std::vector<OwnFile> &own,
                         std::vector<std::set<std::uint64_t>> &outputThere,
                         std::vector<std::set<std::uint64_t>> &inputIsIt);

    /// The hash of a path folded to lower case, for an input or an output of a job.
    struct NameKey {
        std::uint64_t hash;
        bool input;
        std::uint64_t job;
        bool operator<(const NameKey &other) const;
    };
    struct PlaceKey {
        FileId folder;
        std::uint64_t hash; ///< of the rest of the path
        std::uint64_t job;
        bool operator<(const PlaceKey &other) const;
    };

    std::vector<NameKey> names;
    std::vector<std::pair<FileId, std::uint64_t>> inputIds;  ///< input file, job
    std::vector<std::pair<FileId, std::uint64_t>> outputIds; ///< existing output, job
    std::vector<PlaceKey> places;                            ///< where each output lands
};

} // namespace vcli

#endif
