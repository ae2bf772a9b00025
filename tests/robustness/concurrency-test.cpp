// Concurrent calls: threads converting different documents at the same time must each get
// exactly what a call alone gets. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "vintrel.h"

namespace {

using robustness::repeat;

// With ten documents, 24 rounds take each thread through the whole list at least twice, and eight
// threads make 192 conversions in all.
constexpr int threadCount = 8;
constexpr int roundsPerThread = 24;

// Documents that exercise every piece of state a conversion owns: fonts, colors, tables, deep
// groups, escapes and binary data, and each kind of failure. Some are larger than the reader's
// input block and the writer's output block.
std::vector<std::string> documents() {
    const std::string fonts = "{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss Helvetica;}"
                              "{\\f2\\fmodern Courier;}{\\f3\\fscript Brush;}}";
    const std::string colors = "{\\colortbl;\\red200\\green30\\blue30;\\red0\\green90\\blue160;}";
    std::string tables = "{\\rtf1" + fonts;
    for (int i = 0; i < 400; ++i)
        tables += "\\trowd\\clvmgf\\cellx1000\\cellx" + std::to_string(2000 + i % 7) +
                  "\\pard\\intbl\\b r" + std::to_string(i) +
                  "\\b0\\cell x\\cell\\row"
                  "\\trowd\\clvmrg\\cellx1000\\cellx3000\\pard\\intbl\\cell y\\cell\\row"
                  "\\pard\\f1 after " +
                  std::to_string(i) + "\\par ";
    tables += "}";

    std::string formatting = "{\\rtf1" + fonts + colors;
    // The moduli run past the tables on purpose of coverage: i % 5 reaches \f4 though fonts ends
    // at \f3, and i % 4 reaches \cf3 though colors ends at entry 2. Sizes cycle from \fs16 to
    // \fs35.
    for (int i = 0; i < 3000; ++i)
        formatting += "{\\f" + std::to_string(i % 5) + "\\cf" + std::to_string(i % 4) + "\\fs" +
                      std::to_string(16 + i % 20) + (i % 3 ? "\\i " : "\\ul ") + "word  " +
                      std::to_string(i) + "\\qc\\fi" + std::to_string(i * 15) + "}\\par\\pard ";
    formatting += "}";

    std::string escapes = "{\\rtf1 ";
    for (int i = 0; i < 4000; ++i)
        escapes += "caf\\'e9 {\\pict\\bin4 {}\\}x} \\~\\{\\}\\\\ {\\*\\unknown skipped} ";
    escapes += "}";

    // The repeated text is 26 bytes long, which gives about 312,000 bytes of it.
    const std::string plain = "{\\rtf1\\b " + repeat("plain text across blocks  ", 12'000) + "}";
    // Each repetition opens two groups, so "bottom" lies 40,000 levels below the outer group, and
    // as many pairs of closing braces balance them.
    const std::string deep =
        "{" + repeat("{\\b{\\b0 ", 20'000) + "bottom" + repeat("}}", 20'000) + "}";

    return {
        tables,
        formatting,
        escapes,
        plain,
        deep,
        formatting + "}",                   // unbalanced close
        "{\\rtf1" + fonts + "{unclosed",    // unclosed group
        escapes.substr(0, 5000) + "\\'zz}", // bad hexadecimal digit
        tables.substr(0, 7000) + "\\fs-",   // end of input inside a control word
        "",
    };
}

struct Converted {
    int code = -1;
    std::string output;
};

// Reads the output back once vintrel has returned, so no two threads may share an output path. A
// file that cannot be read becomes a marker text, which keeps it distinct from an empty output.
Converted convertOnce(const std::string &in, const std::string &out) {
    Converted result;
    result.code = vintrel(in.c_str(), out.c_str());
    result.output = robustness::readFile(out).value_or("<no output file>");
    return result;
}

TEST(ConcurrencyTest, ThreadsConvertingDifferentDocumentsGetTheSingleThreadedOutput) {
    robustness::TempDir dir;
    const std::vector<std::string> docs = documents();
    std::vector<std::string> inputs;
    std::vector<Converted> expected;
    // The reference results are taken one after another before any thread exists. They can share
    // expected.txt because each output is read into memory before the next conversion.
    for (std::size_t i = 0; i < docs.size(); ++i) {
        inputs.push_back(dir.file("doc" + std::to_string(i) + ".rtf"));
        robustness::writeFile(inputs.back(), docs[i]);
        expected.push_back(convertOnce(inputs.back(), dir.file("expected.txt")));
    }
    // The documents must differ in what they give, or a mix-up could pass unseen.
    for (std::size_t i = 0; i < expected.size(); ++i)
        for (std::size_t j = i + 1; j < expected.size(); ++j)
            ASSERT_FALSE(expected[i].code == expected[j].code &&
                         expected[i].output == expected[j].output)
                << "documents " << i << " and " << j << " convert alike";

    std::mutex mutex;
    std::condition_variable started;
    // Guarded by mutex. The wait tests it as a predicate, so a spurious wakeup or a thread that
    // arrives after the notification is handled correctly.
    bool go = false;
    std::atomic<int> mismatches{0};
    // Sized before the threads start and indexed by thread number: each thread appends only to its
    // own string, so no lock is needed.
    std::vector<std::string> failures(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                started.wait(lock, [&] { return go; });
            }
            const std::string out = dir.file("out" + std::to_string(t) + ".txt");
            for (int round = 0; round < roundsPerThread; ++round) {
                // Thread 3 starts at document 3 and wraps from 9 to 0 in round 7. In the same
                // round number the eight threads take eight different documents.
                const std::size_t doc = static_cast<std::size_t>(t + round) % docs.size();
                const Converted got = convertOnce(inputs[doc], out);
                if (got.code != expected[doc].code || got.output != expected[doc].output) {
                    ++mismatches;
                    failures[static_cast<std::size_t>(t)] +=
                        " document " + std::to_string(doc) + " in round " + std::to_string(round);
                }
            }
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    started.notify_all();
    // Joining comes before the checks, as failures is read below without a lock.
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    for (int t = 0; t < threadCount; ++t)
        EXPECT_TRUE(failures[static_cast<std::size_t>(t)].empty())
            << "thread " << t << " differed for" << failures[static_cast<std::size_t>(t)];
}

} // namespace
