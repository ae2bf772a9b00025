// Paths as strings: their parts, joining them, and the case-folded form in which two names of
// one file on a case-insensitive file system compare equal.
#ifndef VINTREL_TOOLS_PATHS_H
#define VINTREL_TOOLS_PATHS_H

#include <string>

namespace vcli {

/// The ASCII letter in lower case; every other byte unchanged.
char lowerAscii(char c);

/// The path with its ASCII letters in lower case, as outputs and inputs are compared.
std::string foldedCase(const std::string &path);

/// True for '/', and on Windows also for '\\'.
bool isSeparator(char c);

/// The folder part of a path: everything before its last separator, or "." when it has none.
std::string folderOf(const std::string &path);

/// The last component of a path, ignoring trailing separators.
std::string baseName(const std::string &path);

/// `folder` and `name` joined with one separator.
std::string joinPath(const std::string &folder, const std::string &name);

/// The path with "." components and repeated separators removed, or an empty string when it
/// is absolute or climbs out with "..", so that it cannot be placed under another folder.
std::string relativeUnder(const std::string &path);

} // namespace vcli

#endif
