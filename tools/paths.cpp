// Path strings are handled as bytes: no locale, no conversion of the name's encoding.
#include "paths.h"

namespace vcli {

// Only A to Z change, whatever the locale, so the bytes of a multi-byte character pass through
// untouched.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string foldedCase(const std::string &path) {
    std::string key = path;
    for (char &c : key)
        c = lowerAscii(c);
    return key;
}

bool isSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Scans back to the last separator, so "a//b" gives "a", "//x" gives "/", and "a/b/" gives "a/b"
// because nothing follows its last separator.
std::string folderOf(const std::string &path) {
    std::string::size_type end = path.size();
    while (end > 0 && !isSeparator(path[end - 1]))
        --end;
    if (end == 0)
        return ".";
    // Repeated separators before the name belong to neither part; "/x" is in "/".
    while (end > 1 && isSeparator(path[end - 2]))
        --end;
    return end == 1 ? path.substr(0, 1) : path.substr(0, end - 1);
}

// Trailing separators are dropped first, so "a/b/" gives "b"; a path of separators only gives an
// empty string.
std::string baseName(const std::string &path) {
    std::string::size_type end = path.size();
    while (end > 1 && isSeparator(path[end - 1]))
        --end;
    std::string::size_type start = end;
    while (start > 0 && !isSeparator(path[start - 1]))
        --start;
    return path.substr(start, end - start);
}

std::string joinPath(const std::string &folder, const std::string &name) {
    // Also keeps back() from being called on an empty string, which is undefined.
    if (folder.empty())
        return name;
    return isSeparator(folder.back()) ? folder + name : folder + '/' + name;
}

std::string relativeUnder(const std::string &path) {
    if (path.empty() || isSeparator(path[0]))
        return {};
#if defined(_WIN32)
    // A drive prefix is refused even without a separator after it, as in "c:x", which is relative
    // to that drive's own current folder.
    if (path.size() >= 2 && path[1] == ':')
        return {};
#endif
    std::string result;
    std::string::size_type at = 0;
    while (at < path.size()) {
        std::string::size_type end = at;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        const std::string part = path.substr(at, end - at);
        // Refused wherever it stands, even in "a/../b", which would stay inside.
        if (part == "..")
            return {};
        // Parts are rejoined with '/', so "./a//b/" becomes "a/b"; a path of "." alone leaves the
        // result empty, the same answer as a refusal.
        if (!part.empty() && part != ".")
            result = result.empty() ? part : result + '/' + part;
        at = end + 1;
    }
    return result;
}

} // namespace vcli
