// Planning a batch: every input found (the operands, folders walked, the paths of a list) and
// its output named, each job written to the job list and noted for the collision check. Only
// the outputs are looked up, which in a first run do not exist.
#ifndef VINTREL_TOOLS_PLAN_H
#define VINTREL_TOOLS_PLAN_H

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "collisions.h"
#include "job-list.h"
#include "options.h"
#include "progress.h"

namespace vcli {

class Planner {
public:
    Planner(const Options &given, ErrorStream &errorStream, Tally &counts, JobList &jobList,
            CollisionCheck &collisions)
        : options(given), errors(errorStream), tally(counts), jobs(jobList), check(collisions) {}

    /// Plans the operands, then the list; returns false when planning stopped early (an
    /// interrupt, a list that cannot be read or holds NUL bytes, the job list failing).
    bool run();

    bool nulInList = false;  ///< a list read by lines held NUL bytes: a usage error
    bool listFailed = false; ///< the list, or the job list, could not be read or written
    std::vector<std::pair<std::string, std::string>> unreadFolders; ///< folder, why

private:
    bool planPath(const std::string &path, bool fromList);
    bool planList();
    bool addJob(const std::string &input, const std::string &output);
    void folderFailed(const std::string &folder, const std::string &words);

    const Options &options;
    ErrorStream &errors;
    Tally &tally;
    JobList &jobs;
    CollisionCheck &check;
    std::chrono::steady_clock::time_point lastDrawn = std::chrono::steady_clock::now();
    std::string plannedFolder; ///< the folder of the last planned output
    bool plannedFolderExists = false;
    Place plannedPlace; ///< where outputs in plannedFolder land
};

} // namespace vcli

#endif
