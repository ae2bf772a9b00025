// Helpers of the robustness tests.
#include "support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace robustness {

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/vintrel-robustness-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    // Tests take permissions away; give them back so that everything can be removed.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir, error))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(dir, error);
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> readFile(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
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
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool underValgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

int openDescriptorCount() {
    DIR *fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(fds))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(fds);
    return count - 1; // the directory stream's own descriptor
}

std::string bounded(const std::string &tag) { return tag.substr(0, 1023); }

std::string Tags::text() const {
    const auto onOff = [](bool on) { return on ? std::string("TRUE") : std::string("FALSE"); };
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(color));
    return bounded("{~F:Bold=" + onOff(bold) + "}") + bounded("{~F:Italic=" + onOff(italic) + "}") +
           bounded("{~F:Underline=" + onOff(underline) + "}") +
           bounded("{~A:Indent=" + std::to_string(indent) + "}") + bounded("{~A:" + align + "}") +
           bounded("{~F:Size=" + std::to_string(size) + "}") +
           bounded("{~F:Name=\"" + name + "\"," + family + "}") +
           bounded("{~F:Color=#" + std::string(hex) + "}");
}

std::string firstDifference(const std::string &got, const std::string &expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    if (at == got.size() && at == expected.size())
        return "no difference";
    const auto around = [at](const std::string &text) {
        const std::size_t from = at < 20 ? 0 : at - 20;
        return "\"" + text.substr(from, 60) + "\"";
    };
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(got.size()) +
           " (expected " + std::to_string(expected.size()) + "): got " + around(got) +
           ", expected " + around(expected);
}

std::string testName(const char *description) {
    std::string name;
    for (const char *c = description; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

std::string repeat(const std::string &text, std::size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

Tags boldTags() {
    Tags t;
    t.bold = true;
    return t;
}

std::string switchingNest(std::size_t depth) {
    std::string text;
    text.reserve(depth * 5);
    for (std::size_t i = 0; i < depth; ++i)
        text += i % 2 == 0 ? "{\\b0 " : "{\\b ";
    return text;
}

} // namespace robustness
