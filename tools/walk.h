// Finding the inputs of a batch: walking folders for .rtf files and naming their outputs.
// The helpers for path strings are in paths.h.
#ifndef VINTREL_TOOLS_WALK_H
#define VINTREL_TOOLS_WALK_H

#include <functional>
#include <string>

namespace vcli {

/// True when the name ends in ".rtf" in any case.
bool isRtfName(const std::string &name);

/// The output name of an input name: a final ".rtf" (any case) replaced by `suffix`, or
/// `suffix` appended when the name has no such ending.
std::string outputName(const std::string &name, const std::string &suffix);

/// Receives one input file and the path of its output; returns false to stop the walk.
using InputFound = std::function<bool(const std::string &input, const std::string &output)>;
/// Receives a folder that cannot be read and the errno saying why.
using FolderFailed = std::function<void(const std::string &folder, const std::string &words)>;

/// Walks the folder `root` depth first, each folder's entries in byte order of their names,
/// for regular files (or links to them) named *.rtf; links to folders are not followed. The
/// output of root/a/b/x.rtf is outputRoot/a/b/x plus the suffix. Returns false when stopped.
bool walkFolder(const std::string &root, const std::string &outputRoot, const std::string &suffix,
                const InputFound &found, const FolderFailed &failed);

} // namespace vcli

#endif
