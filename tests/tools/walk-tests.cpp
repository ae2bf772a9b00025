// Walks of small trees: which entries become inputs, in which order, and where their outputs
// go; links to files are inputs, links to folders are not followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform.h"
#include "walk.h"

namespace {

namespace fs = std::filesystem;

/// A tree under the system's temporary folder, removed afterwards.
class Walk : public testing::Test {
protected:
    // The process id and the test's name together give each test a tree of its own, even when
    // several test programs run at once.
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("vintrel-walk-test-" + std::to_string(vcli::processId()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before its TearDown may have left a tree under the same name, whose
        // files would turn up in the walk.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        std::error_code ignored;
        // The form with an error code does not throw, so a failed removal does not fail the test.
        fs::remove_all(root, ignored);
    }

    /// Creates the files, and the folders of names ending in '/'.
    void make(const std::vector<std::string> &names) const {
        for (const std::string &name : names) {
            // back() needs a name that is not empty.
            if (name.back() == '/') {
                fs::create_directories(root / name);
            } else {
                // Opening a file for writing does not create its folders, so for
                // "deep/er/than/this.rtf" the three folders are made first.
                fs::create_directories((root / name).parent_path());
                std::ofstream(root / name) << "{\\rtf1 x}";
            }
        }
    }

    /// Links `name` to `target`; false where the system refuses links.
    bool link(const std::string &target, const std::string &name, bool folder) const {
        // The target is stored as given, without the root, and the system resolves it from the
        // folder that holds the link: "." in "real/loop" means "real" itself.
        std::error_code error;
        if (folder)
            fs::create_directory_symlink(target, root / name, error);
        else
            fs::create_symlink(target, root / name, error);
        return !error;
    }

    /// The walk's (input, output) pairs, with the root's path left out of the inputs.
    std::vector<std::pair<std::string, std::string>> walk(const std::string &suffix = ".txt",
                                                          std::size_t stopAfter = 0) const {
        std::vector<std::pair<std::string, std::string>> found;
        const std::string top = root.string();
        // "out" is only a prefix for the output names; the tests compare these as text and need no
        // such folder.
        const bool finished = vcli::walkFolder(
            top, "out", suffix,
            [&](const std::string &input, const std::string &output) {
                // The extra 1 drops the separator after the root, so the inputs must start with
                // the root's path as it was passed.
                found.emplace_back(input.substr(top.size() + 1), output);
                // The pair is stored before the limit is checked: with stopAfter 2 the first call
                // returns true (1 < 2), the second false, and both pairs are kept. Zero means no
                // limit.
                return stopAfter == 0 || found.size() < stopAfter;
            },
            [](const std::string &folder, const std::string &words) {
                ADD_FAILURE() << "cannot read " << folder << ": " << words;
            });
        // A false return stands for a stop by the receiver, so a nonzero stopAfter must be reached
        // by the files in the tree or this check fails.
        EXPECT_EQ(finished, stopAfter == 0);
        return found;
    }

    fs::path root;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(Walk, FindsRtfNamesInByteOrderDepthFirst) {
    // Upper case sorts before lower case, and a folder's files come at its name's place.
    make({"b.rtf", "A.RTF", "c.Rtf", "a.txt", ".rtf", "rtf", "x.rtfx", "sub/z.rtf", "sub/y.rtf",
          "Sub2/k.RTF", "empty/", "deep/er/than/this.rtf"});
    // By first byte, 'A' (0x41) and 'S' (0x53) come before 'b' (0x62), which puts "Sub2" ahead of
    // "b.rtf" and "sub" last. The names ".rtf", "rtf" and "x.rtfx" are not inputs, and the empty
    // folder adds nothing.
    EXPECT_EQ(walk(), (Pairs{{"A.RTF", "out/A.txt"},
                             {"Sub2/k.RTF", "out/Sub2/k.txt"},
                             {"b.rtf", "out/b.txt"},
                             {"c.Rtf", "out/c.txt"},
                             {"deep/er/than/this.rtf", "out/deep/er/than/this.txt"},
                             {"sub/y.rtf", "out/sub/y.txt"},
                             {"sub/z.rtf", "out/sub/z.txt"}}));
}

TEST_F(Walk, SuffixesReplaceTheEnding) {
    make({"x.rtf", "x.rtf.rtf", "f/a.RTF"});
    EXPECT_EQ(
        walk(".md"),
        (Pairs{{"f/a.RTF", "out/f/a.md"}, {"x.rtf", "out/x.md"}, {"x.rtf.rtf", "out/x.rtf.md"}}));
    // Only the last ending goes: with an empty suffix "x.rtf.rtf" becomes "x.rtf", which stays
    // apart from the "x" made of "x.rtf".
    EXPECT_EQ(walk(""),
              (Pairs{{"f/a.RTF", "out/f/a"}, {"x.rtf", "out/x"}, {"x.rtf.rtf", "out/x.rtf"}}));
}

TEST_F(Walk, AFolderNamedLikeAnInputIsWalked) {
    make({"folder.rtf/inner.rtf"});
    // The folder keeps its ".rtf" in the output path; only the file's own ending is replaced.
    EXPECT_EQ(walk(), (Pairs{{"folder.rtf/inner.rtf", "out/folder.rtf/inner.txt"}}));
}

TEST_F(Walk, LinksToFilesAreInputsLinksToFoldersAreNotFollowed) {
    make({"real/a.rtf", "plain.txt"});
    // Following "to-folder" would find a.rtf a second time, and following "real/loop" would never
    // end. The first link the system refuses skips the test.
    if (!link("real/a.rtf", "to-file.rtf", false) || !link("real", "to-folder", true) ||
        !link("missing.rtf", "dangling.rtf", false) || !link(".", "real/loop", true) ||
        !link("plain.txt", "to-text.rtf", false))
        GTEST_SKIP() << "this system does not let the test create links";
    // A link counts by its own name, so "to-text.rtf" is an input though its target is
    // "plain.txt"; "dangling.rtf" has no file behind it and is left out.
    EXPECT_EQ(walk(), (Pairs{{"real/a.rtf", "out/real/a.txt"},
                             {"to-file.rtf", "out/to-file.txt"},
                             {"to-text.rtf", "out/to-text.txt"}}));
}

TEST_F(Walk, StopsWhenTheReceiverSaysSo) {
    make({"a.rtf", "b.rtf", "c/d.rtf"});
    EXPECT_EQ(walk(".txt", 2), (Pairs{{"a.rtf", "out/a.txt"}, {"b.rtf", "out/b.txt"}}));
}

TEST_F(Walk, AFolderThatCannotBeReadIsReported) {
    std::vector<std::string> failed;
    // Calls walkFolder() directly, because the fixture's walk() turns an unreadable folder into a
    // test failure.
    const bool finished =
        vcli::walkFolder((root / "absent").string(), "out", ".txt",
                         [](const std::string &, const std::string &) { return true; },
                         [&](const std::string &folder, const std::string &words) {
                             failed.push_back(folder + ": " + words);
                         });
    EXPECT_TRUE(finished); // the batch goes on with its other inputs
    // Exactly one report is expected, with the folder named as it was passed in.
    EXPECT_EQ(failed,
              std::vector<std::string>{(root / "absent").string() + ": No such file or directory"});
}

} // namespace
