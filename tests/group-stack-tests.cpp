// The group stack against a model of it, a vector of whole saved states: random sequences of
// pushes and pops with random property changes between them, deep enough to pass the levels
// kept whole and to build runs of levels that saved the same state, with runs that reach the
// most a run counts. Every pop must give back the state the model pops.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/properties.h"
#include "format/records.h"
#include "memory-budget.h"
#include "reader/group-stack.h"
#include "scan-levels.h"

namespace {

using vtl::SavedState;

class Random {
public:
    explicit Random(uint64_t seed) : state(seed * 2 + 1) {}
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
    bool oneIn(uint32_t n) { return below(n) == 0; }

private:
    uint64_t state;
};

/// The record of `state` that property rows of `record` change.
void *recordOf(SavedState &state, vtl::PropertyRecord record) {
    switch (record) {
    case vtl::RecChar:
        return &state.charProps;
    case vtl::RecPara:
        return &state.paraProps;
    case vtl::RecSect:
        return &state.sectProps;
    case vtl::RecDoc:
        return &state.docProps;
    }
    return nullptr;
}

/// Sets one field of `state`, a property's, the destination or the scanner state, to a random
/// value; mostly a small one, so that a later change often sets a field back to what it was.
void changeOneField(SavedState &state, Random &random) {
    const uint32_t which = random.below(static_cast<uint32_t>(vtl::propertyCount) + 2);
    if (which == vtl::propertyCount) {
        static const vtl::Destination destinations[] = {vtl::DestNormal, vtl::DestSkip,
                                                        vtl::DestFontTable, vtl::DestColorTable};
        state.destination = destinations[random.below(4)];
        return;
    }
    if (which == vtl::propertyCount + 1) {
        state.scanState = static_cast<vtl::ScanState>(random.below(3));
        return;
    }
    const vtl::PropertyEntry &row = vtl::propertyTable[which];
    if (row.action == vtl::ActionSpecial)
        return;
    auto *const field = static_cast<unsigned char *>(recordOf(state, row.record)) + row.field;
    const auto value = static_cast<uint32_t>(random.oneIn(4) ? random.next() : random.below(3));
    if (row.action == vtl::ActionByte) {
        const auto byte = static_cast<uint8_t>(value);
        std::memcpy(field, &byte, sizeof byte);
    } else {
        const auto word = static_cast<int32_t>(value);
        std::memcpy(field, &word, sizeof word);
    }
}

bool sameState(const SavedState &a, const SavedState &b) {
    return a.charProps == b.charProps && a.paraProps == b.paraProps && a.sectProps == b.sectProps &&
           a.docProps == b.docProps && a.destination == b.destination && a.scanState == b.scanState;
}

struct ModelCase {
    const char *name;
    uint32_t runLimit;    ///< the most levels one run counts
    uint32_t deepest;     ///< the depth the pushes head for before turning back
    uint32_t changeOneIn; ///< a push changes the state first in one case of this many
    std::size_t steps;    ///< pushes and pops in all
};

// clang-format off
const ModelCase modelCases[] = {
//   name                                  run limit   deepest  change 1 in  steps
    {"shallow_levels_and_a_few_beyond",    UINT32_MAX,      40,           2, 200'000},
    {"deep_with_changes_at_every_level",   UINT32_MAX,   5'000,           1, 200'000},
    {"deep_with_long_runs",                UINT32_MAX,  20'000,          50, 300'000},
    {"runs_that_reach_their_limit",                 2,   3'000,           8, 200'000},
    {"runs_one_under_and_at_the_limit",             3,   3'000,           6, 200'000},
    {"runs_of_a_limit_of_seventeen",               17,  10'000,          40, 300'000},
};
// clang-format on

// Names the case in messages, instead of a dump of its bytes.
void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

class GroupStackModel : public testing::TestWithParam<ModelCase> {};

/// Runs the random sequences of case `c` against the model.
void expectModelAgrees(const ModelCase &c) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random random(seed);
        vtl::MemoryBudget budget;
        vtl::GroupStack stack(budget, c.runLimit);
        std::vector<SavedState> model;
        SavedState current;
        // The pushes head down towards the deepest level and back up to the surface in turn,
        // with pops among the pushes on the way down and pushes among the pops on the way up.
        bool down = true;
        for (std::size_t step = 0; step < c.steps; ++step) {
            if (model.size() >= c.deepest)
                down = false;
            else if (model.empty())
                down = true;
            const bool push = random.below(8) < (down ? 6u : 2u);
            if (push) {
                if (random.oneIn(c.changeOneIn)) {
                    for (uint32_t n = 1 + random.below(3); n > 0; --n)
                        changeOneField(current, random);
                }
                ASSERT_TRUE(stack.push(current.charProps, current.paraProps, current.sectProps,
                                       current.docProps, current.destination, current.scanState))
                    << "step " << step << ", depth " << model.size();
                model.push_back(current);
                continue;
            }
            SavedState popped;
            // What the converter held before the pop must not leak into what it gets back.
            changeOneField(popped, random);
            const bool gave = stack.pop(popped.charProps, popped.paraProps, popped.sectProps,
                                        popped.docProps, popped.destination, popped.scanState);
            ASSERT_EQ(gave, !model.empty()) << "step " << step;
            if (!gave)
                continue;
            ASSERT_TRUE(sameState(popped, model.back()))
                << "step " << step << ", depth " << model.size();
            current = popped;
            model.pop_back();
            ASSERT_EQ(stack.empty(), model.empty()) << "step " << step;
        }
        // Closing every group left open gives back every state in turn.
        while (!model.empty()) {
            SavedState popped;
            ASSERT_TRUE(stack.pop(popped.charProps, popped.paraProps, popped.sectProps,
                                  popped.docProps, popped.destination, popped.scanState));
            ASSERT_TRUE(sameState(popped, model.back())) << "depth " << model.size();
            model.pop_back();
        }
        EXPECT_TRUE(stack.empty());
    }
}

TEST_P(GroupStackModel, GivesBackWhatAStackOfWholeStatesGives) {
    const ModelCase &c = GetParam();
    // The words that differ are found sixteen bytes at a time or one word at a time.
    vtltest::atEveryScanLevel([&c] { expectModelAgrees(c); });
}

std::string modelCaseName(const testing::TestParamInfo<ModelCase> &row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Sequences, GroupStackModel, testing::ValuesIn(modelCases), modelCaseName);

} // namespace
