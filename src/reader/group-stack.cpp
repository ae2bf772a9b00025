// The compact levels of the group stack. A state is seen as an array of 32-bit words; each
// compact level is stored as the words in which the state below it differs from its own, a
// mask naming those words and, for a run of levels that saved the same state, their count:
//
//     [word] ... [word] [count, when above one] [mask]
//
// Pushing compares the state with the one saved last, kept whole in `deepTop`, and stores the
// words of `deepTop` that differ; popping writes them back into `deepTop`. Both take one step
// per differing word beyond a comparison of fixed length, a level that changes one property
// costs two words, and the heaviest level costs no more than a whole state and its count.
#include "reader/group-stack.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "bit-count.h"
#include "format/properties.h"
#include "scan/levels.h"
#include "scan/vector.h"

namespace vtl {

namespace {

constexpr std::size_t stateWords = sizeof(SavedState) / sizeof(uint32_t);
static_assert(sizeof(SavedState) % sizeof(uint32_t) == 0, "a state is a whole number of words");
/// The words of a state's image, the state and its padding to whole sixteen-byte blocks.
constexpr std::size_t imageWords = (sizeof(SavedState) / 16 + 1) * 4;
static_assert(imageWords < 31, "a mask keeps one bit per word and one for the count");

/// Set in a level's mask when a count of levels lies under the mask.
constexpr uint32_t hasCount = uint32_t{1} << 31;

/// For each word of a state, the bits that hold fields; the others are padding, whose
/// difference means nothing.
struct FieldBits {
    uint32_t bits[imageWords];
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
const FieldBits &fieldBits() {
    static const FieldBits masks = [] {
        unsigned char meaningful[imageWords * sizeof(uint32_t)] = {};
        for (std::size_t index = 0; index < propertyCount; ++index) {
            const PropertyEntry &row = propertyTable[index];
            if (row.action == ActionSpecial)
                continue;
            const std::size_t width = row.action == ActionByte ? 1 : sizeof(int32_t);
            std::memset(meaningful + recordOffset(row.record) + row.field, 0xFF, width);
        }
        std::memset(meaningful + offsetof(SavedState, destination), 0xFF, sizeof(Destination));
        std::memset(meaningful + offsetof(SavedState, scanState), 0xFF, sizeof(ScanState));
        FieldBits result{};
        std::memcpy(result.bits, meaningful, sizeof meaningful);
        return result;
    }();
    return masks;
}

uint32_t wordOf(const void *image, std::size_t word) {
    uint32_t value;
    std::memcpy(&value, static_cast<const unsigned char *>(image) + word * sizeof value,
                sizeof value);
    return value;
}

void setWord(void *image, std::size_t word, uint32_t value) {
    std::memcpy(static_cast<unsigned char *>(image) + word * sizeof value, &value, sizeof value);
}

/// Bit i set for each word i of the two images in which a field differs.
uint32_t differingWords(const void *a, const void *b) {
    const FieldBits &masks = fieldBits();
    uint32_t differing = 0;
#if defined(VINTREL_SCAN_SSE2)
    if (scanWithSse2) {
        const auto *const x = static_cast<const unsigned char *>(a);
        const auto *const y = static_cast<const unsigned char *>(b);
        for (std::size_t word = 0; word < imageWords; word += 4) {
            const __m128i fields = _mm_and_si128(
                _mm_xor_si128(scan::load(x + word * sizeof(uint32_t)),
                              scan::load(y + word * sizeof(uint32_t))),
                scan::load(reinterpret_cast<const unsigned char *>(masks.bits + word)));
            const __m128i same = _mm_cmpeq_epi32(fields, _mm_setzero_si128());
            const auto sameWords = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(same)));
            differing |= (~sameWords & 0xFu) << word;
        }
        return differing;
    }
#endif
    for (std::size_t word = 0; word < imageWords; ++word)
        differing |=
            static_cast<uint32_t>(((wordOf(a, word) ^ wordOf(b, word)) & masks.bits[word]) != 0)
            << word;
    return differing;
}

} // namespace

bool GroupStack::makeRoom(std::size_t words) {
    if (!blocks.empty() && blocks[current].used + words <= blockWords)
        return true;
    const std::size_t next = blocks.empty() ? 0 : current + 1;
    if (next == blocks.size()) {
        if (!budget.take(blockCost(blockBytes, blockEntryBytes)))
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

bool GroupStack::pushDeep(const StateImage &image) {
    static_assert(sizeof(StateImage) == imageWords * sizeof(uint32_t));
    const uint32_t differing = deepRecords > 0 ? differingWords(&deepTop, &image) : 0;
    if (deepRecords > 0 && differing == 0) {
        // The same state once more: the innermost level's count grows.
        Block &block = blocks[current];
        uint32_t *const end = block.words.get() + block.used;
        if ((end[-1] & hasCount) == 0) {
            // Every level is made with room for a count.
            end[0] = end[-1] | hasCount;
            end[-1] = 2;
            ++block.used;
            return true;
        }
        if (end[-2] < longestRun) {
            ++end[-2];
            return true;
        }
        // The count is full: a new level, of no differing word, takes over.
    }
    // Room for the largest level: every word, the mask and a count.
    if (!makeRoom(stateWords + 2))
        return false;
    Block &block = blocks[current];
    uint32_t *out = block.words.get() + block.used;
    for (uint32_t bits = differing; bits != 0; bits &= bits - 1)
        *out++ = wordOf(&deepTop, lowestSetBit(bits));
    *out++ = differing;
    block.used = static_cast<std::size_t>(out - block.words.get());
    ++deepRecords;
    deepTop = image;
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
    // The words were stored in rising order: read from the top, they come highest first.
    const uint32_t *values = end - 1;
    for (uint32_t bits = mask; bits != 0;) {
        const unsigned word = highestSetBit(bits);
        setWord(&deepTop, word, *--values);
        bits &= ~(uint32_t{1} << word);
    }
    block.used = static_cast<std::size_t>(values - block.words.get());
    --deepRecords;
    if (block.used == 0 && current > 0) {
        --current;
        // One block beyond the current one is kept for the next push; any further one goes.
        while (blocks.size() > current + 2) {
            blocks.pop_back();
            budget.give(blockCost(blockBytes, blockEntryBytes));
        }
    }
}

} // namespace vtl
