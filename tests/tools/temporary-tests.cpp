// The temporaries of a batch: their names, creating one where someone else planted a file or
// a link at its name (the random part given by the test), and removing those of ended runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform.h"
#include "temporary.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t fixedRandom() { return 0x0123456789abcdefull; }

std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Temporaries : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("vintrel-temporary-test-" + std::to_string(vcli::processId()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void write(const fs::path &path, const std::string &text) const {
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path root;
    vcli::TemporaryOwner owner{4242, "build-host.example"};
};

TEST_F(Temporaries, NamesCarryTheHostAndProcessAndReadBack) {
    const std::string name = vcli::temporaryName("x.txt", owner, 0xabcdef);
    EXPECT_EQ(name, ".x.txt.vintrel-tmp.4242@build-host.example.0000000000abcdef");
    vcli::TemporaryOwner read;
    ASSERT_TRUE(vcli::parseTemporaryName(name, read));
    EXPECT_EQ(read.pid, 4242u);
    EXPECT_EQ(read.host, "build-host.example");
    // The names other implementations write (8 hex digits) read the same way; other forms do
    // not, among them the form without a host that earlier versions wrote.
    EXPECT_TRUE(vcli::parseTemporaryName(".a.b.vintrel-tmp.7@h.0123abcd", read));
    EXPECT_EQ(read.pid, 7u);
    for (const char *other :
         {".x.txt.vintrel-tmp.4242.0.0123456789abcdef", ".x.txt.vintrel-tmp.@h.0123abcd",
          ".x.txt.vintrel-tmp.42@.0123abcd", ".x.txt.vintrel-tmp.42@h.0123", "x.txt.tmp",
          ".x.txt.vintrel-tmp.42@h/x.0123abcd", ".x.txt.vintrel-tmp.42@h.0123ABCD"})
        EXPECT_FALSE(vcli::parseTemporaryName(other, read)) << other;
    EXPECT_EQ(vcli::hostInNames("h\xc3\xa9 st/1"), "h___st_1");
    // A long output name is cut, so that the name stays within what file systems allow.
    EXPECT_EQ(vcli::temporaryName(std::string(300, 'n'), owner, 1).size(),
              1 + 160 + 13 + 4 + 1 + 18 + 1 + 16);
}

TEST_F(Temporaries, NeverOpensAFileOrLinkPlantedAtItsName) {
    // Someone who shares the folder plants a file and a link at the names the batch would
    // use: creating the temporary must fail rather than write into either.
    const std::string folder = root.string();
    const fs::path victim = root / "victim";
    write(victim, "precious");
    const fs::path name = root / vcli::temporaryName("x.txt", owner, fixedRandom());
    for (const bool asLink : {false, true}) {
        std::error_code ignored;
        fs::remove(name, ignored);
        if (asLink) {
            fs::create_symlink(victim, name, ignored);
            if (ignored)
                continue; // a system that gives no links to this user (Windows)
        } else {
            write(name, "planted");
        }
        std::string temporary;
        vcli::HeldFile out;
        const std::string problem = vcli::createTemporary((root / "x.txt").string(), folder, owner,
                                                          fixedRandom, temporary, out);
        EXPECT_EQ(out.error, EEXIST) << (asLink ? "link" : "file");
        EXPECT_NE(problem.find("cannot create a temporary file in"), std::string::npos) << problem;
        vcli::closeFile(out);
        EXPECT_EQ(contents(victim), "precious");
        if (!asLink) {
            EXPECT_EQ(contents(name), "planted");
        }
    }
    // With the name free, the temporary is made there, empty.
    fs::remove(name);
    std::string temporary;
    vcli::HeldFile out;
    EXPECT_EQ(vcli::createTemporary((root / "x.txt").string(), folder, owner, fixedRandom,
                                    temporary, out),
              "");
    vcli::closeFile(out);
    EXPECT_EQ(fs::path(temporary), name);
    EXPECT_EQ(fs::file_size(name), 0u);
}

TEST_F(Temporaries, OnlyThoseOfEndedProcessesOfThisHostAreRemoved) {
    const vcli::TemporaryOwner self = vcli::thisProcess();
    // A process that has certainly ended: ids above the system's limit are never given.
    const vcli::TemporaryOwner ended{4194304 * 2 + 1, self.host};
    const vcli::TemporaryOwner elsewhere{ended.pid, self.host + "-other"};
    const std::string stale = vcli::temporaryName("a.txt", ended, 1);
    const std::string mine = vcli::temporaryName("a.txt", self, 2);
    const std::string theirs = vcli::temporaryName("a.txt", elsewhere, 3);
    for (const std::string &name : {stale, mine, theirs, std::string(".a.txt.tmp")})
        write(root / name, "left");
    std::uint64_t removed = 0;
    EXPECT_TRUE(vcli::removeStaleTemporaries(root.string(), self, removed).empty());
    EXPECT_EQ(removed, 1u);
    EXPECT_FALSE(fs::exists(root / stale));
    EXPECT_TRUE(fs::exists(root / mine));
    EXPECT_TRUE(fs::exists(root / theirs));
    EXPECT_TRUE(fs::exists(root / ".a.txt.tmp"));
}

} // namespace
