// The group stack: the state each open group saved when it opened, to be restored when it
// closes. The outermost levels keep whole states in a fixed block, which is all an ordinary
// document uses. Deeper levels are stored compactly: the state saved last is kept whole, each
// level keeps only the words of the state that differ from the level below it, and a run of
// levels that saved the same state costs one entry and a count.
#ifndef VINTREL_READER_GROUP_STACK_H
#define VINTREL_READER_GROUP_STACK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common.h"
#include "format/records.h"
#include "memory-budget.h"

namespace vtl {

class GroupStack {
public:
    /// `runLimit`, at least 2, is the most levels one run of the same state counts before a new
    /// run starts; tests lower it to reach the limit in few steps.
    explicit GroupStack(MemoryBudget &memory, uint32_t runLimit = UINT32_MAX)
        : budget(memory), longestRun(runLimit < 2 ? 2 : runLimit) {}
    ~GroupStack() = default;
    GroupStack(const GroupStack &) = delete;
    GroupStack &operator=(const GroupStack &) = delete;

    bool empty() const { return shallowLevels == 0; }

    /// Saves the given state for a group that opens. False, saving nothing, when the memory
    /// budget has no room for it.
    bool push(const CharProps &charProps, const ParaProps &paraProps, const SectProps &sectProps,
              const DocProps &docProps, Destination destination, ScanState scanState) {
        if (shallowLevels < shallowCapacity) {
            // Copied field by field straight from the converter: a copy assembled on the stack
            // first would be read back before its stores have settled.
            SavedState &saved = shallow[shallowLevels++];
            saved.charProps = charProps;
            saved.paraProps = paraProps;
            saved.sectProps = sectProps;
            saved.docProps = docProps;
            saved.destination = destination;
            saved.scanState = scanState;
            return true;
        }
        StateImage image;
        image.state.charProps = charProps;
        image.state.paraProps = paraProps;
        image.state.sectProps = sectProps;
        image.state.docProps = docProps;
        image.state.destination = destination;
        image.state.scanState = scanState;
        return pushDeep(image);
    }

    /// Gives back the state saved by the innermost open group and forgets it; false, changing
    /// nothing, when no group is open.
    bool pop(CharProps &charProps, ParaProps &paraProps, SectProps &sectProps, DocProps &docProps,
             Destination &destination, ScanState &scanState) {
        const SavedState *saved = nullptr;
        if (deepRecords > 0)
            saved = &deepTop.state;
        else if (shallowLevels > 0)
            saved = &shallow[shallowLevels - 1];
        else
            return false;
        charProps = saved->charProps;
        paraProps = saved->paraProps;
        sectProps = saved->sectProps;
        docProps = saved->docProps;
        destination = saved->destination;
        scanState = saved->scanState;
        if (deepRecords > 0)
            popDeep();
        else
            --shallowLevels;
        return true;
    }

private:
    /// A state as the compact levels see it: whole 32-bit words, sixteen bytes at a time.
    struct StateImage {
        SavedState state;
        uint32_t unused = 0;
    };
    static_assert(sizeof(StateImage) % 16 == 0, "an image is read sixteen bytes at a time");
    /// A block of the compact levels' words; a level's words never straddle two blocks.
    struct Block {
        std::unique_ptr<uint32_t[]> words;
        std::size_t used = 0;
    };
    /// The counted size of a Block: a pointer and a size.
    static constexpr std::size_t blockEntryBytes = 2 * counted::word;

    /// Levels whose whole states the fixed block holds.
    static constexpr std::size_t shallowCapacity = 32;
    static constexpr std::size_t blockWords = 16 * 1024;
    static constexpr std::size_t blockBytes = blockWords * sizeof(uint32_t);

    bool pushDeep(const StateImage &image);
    void popDeep();
    /// Makes sure the current block has room for `words` more words.
    bool makeRoom(std::size_t words);

    BudgetShare budget;
    const uint32_t longestRun;
    std::size_t shallowLevels = 0; ///< entries of `shallow` in use
    SavedState shallow[shallowCapacity];
    /// The state saved by the innermost compact level, whole.
    StateImage deepTop;
    std::size_t deepRecords = 0; ///< compact levels (runs of them) held in the blocks
    std::vector<Block> blocks;   ///< the blocks allocated; the last one or two are in use
    std::size_t current = 0;     ///< the block the innermost level is in
};

} // namespace vtl

#endif
