// Folders are read one at a time with std::filesystem, whose entries carry the file type the
// system gave with the name, so that most entries need no further look-up.
#include "walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "paths.h"
#include "platform.h"

namespace vcli {

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    bool folder;
};

} // namespace

bool isRtfName(const std::string &name) {
    static const char ending[] = ".rtf";
    constexpr std::size_t length = sizeof ending - 1;
    if (name.size() <= length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (lowerAscii(name[name.size() - length + i]) != ending[i])
            return false;
    return true;
}

std::string outputName(const std::string &name, const std::string &suffix) {
    return (isRtfName(name) ? name.substr(0, name.size() - 4) : name) + suffix;
}

bool walkFolder(const std::string &root, const std::string &outputRoot, const std::string &suffix,
                const InputFound &found, const FolderFailed &failed) {
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(fs::path(root), error);
    const fs::directory_iterator end;
    while (!error && it != end) {
        if (interruptSignal() != 0)
            return false;
        const fs::directory_entry &entry = *it;
        std::error_code typeError;
        // The type comes with the name from the folder; only a link needs a look-up, to
        // learn what it points to: a file is an input, a folder is left alone, so that links
        // cannot lead the walk in circles.
        const bool link = entry.is_symlink(typeError);
        const bool folder = !link && entry.is_directory(typeError);
        const bool file =
            link ? fs::is_regular_file(entry.status(typeError)) : entry.is_regular_file(typeError);
        if (folder || file) {
            std::string name = entry.path().filename().string();
            if (folder || isRtfName(name))
                entries.push_back({std::move(name), folder});
        }
        it.increment(error);
    }
    if (error) {
        failed(root, error.category() == std::generic_category() ? errorWords(error.value())
                                                                 : error.message());
        return true;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    for (const Entry &entry : entries) {
        const std::string path = joinPath(root, entry.name);
        if (entry.folder) {
            if (!walkFolder(path, joinPath(outputRoot, entry.name), suffix, found, failed))
                return false;
        } else if (!found(path, joinPath(outputRoot, outputName(entry.name, suffix)))) {
            return false;
        }
    }
    return true;
}

} // namespace vcli
