// The compact levels of the group stack. A state is seen as an array of 32-bit words; each
// compact level is stored as the words in which the state below it differs from its own, a
// mask naming those words and, for a run of levels that saved the same state, their count:
//
//     [word] ... [word] [count, when above one] [mask]
//
// Pushing compares the state with the one saved last, kept whole in `deepTop`, and stores the
// words of `deepTop` that differ; popping writes them back into `deepTop`. Both take one step
// per differing word, a level that changes one property costs two words, and the heaviest
// level costs no more than a whole state and its count.
#include "reader/group-stack.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "reader/properties.h"

namespace vtl {

namespace {

constexpr std::size_t stateWords = sizeof(SavedState) / sizeof(uint32_t);
static_assert(sizeof(SavedState) % sizeof(uint32_t) == 0, "a state is a whole number of words");
static_assert(stateWords < 31, "a mask keeps one bit per word and one for the count");

/// Set in a level's mask when a count of levels lies under the mask.
constexpr uint32_t hasCount = uint32_t{1} << 31;

/// For each word of a state, the bits that hold fields; the others are padding, whose
/// difference means nothing.
struct WordMasks {
    uint32_t bits[stateWords];
};

std::size_t recordOffset(PropertyRecord record) {
    switch (record) {
    case RecChar:
        return offsetof(SavedState, charProps);
    case RecPara:
        return offsetof(SavedState, paraProps);
    case RecSect:
        return offsetof(SavedState, sectProps);
    case RecDoc:
        return offsetof(SavedState, docProps);
    }
    return 0;
}

// Every field of the four records is the field of a property; the destination and the scanner
// state come with them.
const WordMasks &wordMasks() {
    static const WordMasks masks = [] {
        unsigned char meaningful[sizeof(SavedState)] = {};
        for (std::size_t index = 0; index < propertyCount; ++index) {
            const PropertyEntry &row = propertyTable[index];
            if (row.action == ActionSpecial)
                continue;
            const std::size_t width = row.action == ActionByte ? 1 : sizeof(int32_t);
            std::memset(meaningful + recordOffset(row.record) + row.field, 0xFF, width);
        }
        std::memset(meaningful + offsetof(SavedState, destination), 0xFF, sizeof(Destination));
        std::memset(meaningful + offsetof(SavedState, scanState), 0xFF, sizeof(ScanState));
        WordMasks result{};
        std::memcpy(result.bits, meaningful, sizeof meaningful);
        return result;
    }();
    return masks;
}

/// What one block costs the budget: its words, and its entry in the list of blocks with room
/// for that list's growth.
constexpr std::size_t blockCost(std::size_t words) {
    return allocationCost(words * sizeof(uint32_t)) + 3 * sizeof(void *) * 2;
}

} // namespace

bool GroupStack::makeRoom(std::size_t words) {
    if (!blocks.empty() && blocks[current].used + words <= blockWords)
        return true;
    const std::size_t next = blocks.empty() ? 0 : current + 1;
    if (next == blocks.size()) {
        if (!budget.take(blockCost(blockWords)))
            return false;
        Block block;
        block.words.reset(new (std::nothrow) uint32_t[blockWords]);
        if (!block.words) {
            budget.refuse();
            return false;
        }
        blocks.push_back(std::move(block));
    }
    current = next;
    blocks[current].used = 0;
    return true;
}

bool GroupStack::pushDeep(const SavedState &state) {
    uint32_t differing = 0;
    uint32_t below[stateWords];
    std::memcpy(below, &deepTop, sizeof below);
    if (deepRecords > 0) {
        uint32_t saved[stateWords];
        std::memcpy(saved, &state, sizeof saved);
        const WordMasks &masks = wordMasks();
        for (std::size_t i = 0; i < stateWords; ++i)
            differing |= static_cast<uint32_t>(((below[i] ^ saved[i]) & masks.bits[i]) != 0) << i;
        if (differing == 0) {
            // The same state once more: the innermost level's count grows.
            Block &block = blocks[current];
            uint32_t *const end = block.words.get() + block.used;
            if ((end[-1] & hasCount) == 0) {
                // The level was made with room for a count.
                end[0] = end[-1] | hasCount;
                end[-1] = 2;
                ++block.used;
                return true;
            }
            if (end[-2] < std::numeric_limits<uint32_t>::max()) {
                ++end[-2];
                return true;
            }
            // The count is full: a new level, of no differing word, takes over.
        }
    }
    // The words, the mask and the room for a count.
    const std::size_t words = static_cast<std::size_t>(__builtin_popcount(differing)) + 2;
    if (!makeRoom(words))
        return false;
    Block &block = blocks[current];
    uint32_t *out = block.words.get() + block.used;
    for (uint32_t bits = differing; bits != 0; bits &= bits - 1)
        *out++ = below[__builtin_ctz(bits)];
    *out++ = differing;
    block.used = static_cast<std::size_t>(out - block.words.get());
    ++deepRecords;
    deepTop = state;
    return true;
}

void GroupStack::popDeep() {
    Block &block = blocks[current];
    uint32_t *const end = block.words.get() + block.used;
    const uint32_t mask = end[-1];
    if ((mask & hasCount) != 0) {
        // One level of a run closes; the state below it is the same one.
        if (end[-2] > 2) {
            --end[-2];
        } else {
            end[-2] = mask & ~hasCount;
            --block.used;
        }
        return;
    }
    const std::size_t count = static_cast<std::size_t>(__builtin_popcount(mask));
    const uint32_t *values = end - 1 - count;
    uint32_t below[stateWords];
    std::memcpy(below, &deepTop, sizeof below);
    for (uint32_t bits = mask; bits != 0; bits &= bits - 1)
        below[__builtin_ctz(bits)] = *values++;
    std::memcpy(&deepTop, below, sizeof below);
    block.used -= count + 1;
    --deepRecords;
    if (block.used == 0 && current > 0) {
        --current;
        // One block beyond the current one is kept for the next push; any further one goes.
        while (blocks.size() > current + 2) {
            blocks.pop_back();
            budget.give(blockCost(blockWords));
        }
    }
}

} // namespace vtl
