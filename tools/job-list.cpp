// Records: a flag byte, then the two paths, each as a
// 4-byte length and its bytes (paths may hold any byte).
#include "job-list.h"

#include <cstring>

namespace vcli {

namespace {

// Copies the value's bytes in the machine's own size and byte order, which suits a list that the
// same process writes and reads back.
template <typename T> bool put(std::FILE *file, T value) {
    return std::fwrite(&value, sizeof value, 1, file) == 1;
}

template <typename T> bool get(std::FILE *file, T &value) {
    return std::fread(&value, sizeof value, 1, file) == 1;
}

bool putText(std::FILE *file, const std::string &text) {
    // Empty text is its length alone: fwrite returns 0 for an item of size 0, which the comparison
    // with 1 would take for a failure.
    return put(file, static_cast<std::uint32_t>(text.size())) &&
           (text.empty() || std::fwrite(text.data(), text.size(), 1, file) == 1);
}

bool getText(std::FILE *file, std::string &text) {
    std::uint32_t length = 0;
    if (!get(file, length))
        return false;
    text.resize(length);
    return length == 0 || std::fread(&text[0], length, 1, file) == 1;
}

} // namespace

JobList::JobList() : file(std::tmpfile()) {}

JobList::~JobList() {
    if (file != nullptr)
        std::fclose(file);
}

bool JobList::add(const Job &job) {
    ++count;
    if (file == nullptr) {
        memory.push_back(job);
        return true;
    }
    // The order of the fields must match the reads in next(), since nothing in a record marks
    // where a field starts.
    return put(file, static_cast<unsigned char>(job.skip ? 1 : 0)) && putText(file, job.input) &&
           putText(file, job.output);
}

bool JobList::rewind() {
    memoryAt = 0;
    // C requires a flush or a seek between writing and reading one stream; the seek also clears
    // the end-of-file mark.
    return file == nullptr || (std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0);
}

bool JobList::next(Job &job) {
    if (file == nullptr) {
        if (memoryAt == memory.size())
            return false;
        job = memory[memoryAt++];
        return true;
    }
    unsigned char skip = 0;
    if (!get(file, skip) || !getText(file, job.input) || !getText(file, job.output))
        return false;
    job.skip = skip != 0;
    return true;
}

} // namespace vcli
