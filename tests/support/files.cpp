// Files for tests, written with the standard library wherever it suffices, so that the same code
// builds for every system the library runs on.
#include "support/files.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#endif

namespace vtltest {

namespace fs = std::filesystem;

#if defined(_WIN32)
const char *const writeMode = "w";
const char *const readMode = "r";
#else
const char *const writeMode = "wb";
const char *const readMode = "rb";
#endif

TempDir::TempDir() {
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory reports whether it made the directory, so a name taken by another
    // process is simply passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            base / ("vintrel-test-" + std::to_string(random() % 1000000007u));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            dir = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory in " + base.string());
}

TempDir::~TempDir() {
    std::error_code error;
    // Tests take permissions away; give them back so that everything can be removed.
    for (const auto &entry : fs::recursive_directory_iterator(dir, error))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(dir, error);
}

std::string TempDir::file(std::string_view name) const {
    return (fs::path(dir) / fs::path(std::string(name))).string();
}

void writeFile(const std::string &path, std::string_view bytes) {
    std::FILE *f = std::fopen(path.c_str(), writeMode);
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> readFile(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), readMode);
    if (f == nullptr)
        return std::nullopt;
    std::string bytes;
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, got);
    std::fclose(f);
    return bytes;
}

bool exists(const std::string &path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

#if defined(_WIN32)

// The C library's descriptors: each file the library opens holds one until it is closed.
int openDescriptorCount() {
    int count = 0;
    for (int fd = 0; fd < 2048; ++fd)
        if (_get_osfhandle(fd) != -1)
            ++count;
    return count;
}

#else

int openDescriptorCount() {
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? -1 : count;
}

#endif

} // namespace vtltest
