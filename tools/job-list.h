// The planned conversions of a batch, kept in a temporary file rather than in memory, so that
// a list of millions of inputs costs disk space, not memory, between planning and converting.
#ifndef VINTREL_TOOLS_JOB_LIST_H
#define VINTREL_TOOLS_JOB_LIST_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vcli {

struct Job {
    std::string input;
    std::string output;
    bool skip = false; ///< the output exists and is not older than the input
};

class JobList {
public:
    JobList();
    ~JobList();
    JobList(const JobList &) = delete;
    JobList &operator=(const JobList &) = delete;

    /// Appends a job; returns false when the temporary file cannot be written.
    bool add(const Job &job);
    /// Starts reading from the first job; returns false on a read error.
    bool rewind();
    /// Reads the next job; returns false at the end.
    bool next(Job &job);
    std::uint64_t size() const { return count; }

private:
    std::FILE *file;
    std::vector<Job> memory; ///< used when no temporary file can be made
    std::size_t memoryAt = 0;
    std::uint64_t count = 0;
};

} // namespace vcli

#endif
