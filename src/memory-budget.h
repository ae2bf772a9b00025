// The memory budget of one conversion: everything that grows with the input (saved group
// states, the font and color tables, the table being collected and its markup) takes its memory
// from one budget, so that no document can make a conversion hold more than the budget.
#ifndef VINTREL_MEMORY_BUDGET_H
#define VINTREL_MEMORY_BUDGET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace vtl {

/// The most memory one conversion may hold for what grows with its input. Beyond it the
/// conversion ends with ResultOutOfMemory, keeping what it has written.
constexpr std::size_t conversionMemoryBudget = std::size_t{512} << 20;

/// The sizes the budget counts in, the same in every build: those of the 64-bit native build
/// (pointers and sizes of 8 bytes, the GNU C++ library's strings), so that a document gives
/// one result everywhere, the 32-bit WebAssembly module included. A build with smaller
/// layouts holds less than its budget counts.
namespace counted {
/// A pointer, or a size.
constexpr std::size_t word = 8;
/// A std::string: a pointer, its length and room for a short text of its own.
constexpr std::size_t string = 32;
/// A std::vector: three pointers.
constexpr std::size_t vector = 3 * word;
/// The longest text a string holds without a block of its own.
constexpr std::size_t textInPlace = 15;

/// The counted size of an element of a vector: its own size for plain data, which is the same
/// in every build; holders of other types give theirs by a specialization.
template <typename T> struct Size {
    static_assert(std::is_trivially_copyable<T>::value && !std::is_pointer<T>::value,
                  "plain data only: give the counted size of other types");
    static constexpr std::size_t value = sizeof(T);
};
template <> struct Size<std::string> { static constexpr std::size_t value = string; };
} // namespace counted

/// What an allocation of `bytes` costs the heap, as the GNU C library's allocator on a 64-bit
/// system lays it out: the bytes and one bookkeeping word, rounded up to its alignment of 16
/// bytes, and never less than its smallest block of 32. Under another allocator it is an
/// estimate: what a conversion holds then differs from what its budget counts by the difference
/// in bookkeeping.
constexpr std::size_t allocationCost(std::size_t bytes) {
    const std::size_t cost = (bytes + counted::word + 15) & ~std::size_t{15};
    return cost < 32 ? 32 : cost;
}

/// What a block of `bytes` that a holder keeps in a list of blocks costs the budget: the block,
/// and its entry of `entryBytes` (counted sizes) in the list with room for the list's growth
/// (the list may hold up to twice the entries it uses, and its old array beside the new one
/// while it moves).
constexpr std::size_t blockCost(std::size_t bytes, std::size_t entryBytes) {
    return allocationCost(bytes) + 3 * entryBytes;
}

/// The capacity of a string whose heap bytes the budget counts, as the 64-bit native build's
/// strings have it, kept beside the string: every build's own strings grow by rules of their
/// own, and the budget counts this one. A text up to 15 bytes is held in place; a string that
/// grows (appended to, or reserved) takes at least twice its old capacity.
class TextCapacity {
public:
    std::size_t value() const { return capacity; }
    /// The string grows to hold `length` bytes.
    void grow(std::size_t length) {
        if (length > capacity)
            capacity = length < 2 * capacity ? 2 * capacity : length;
    }
    /// The capacity after growing to hold `length` bytes, without growing.
    std::size_t grown(std::size_t length) const {
        TextCapacity after = *this;
        after.grow(length);
        return after.capacity;
    }
    /// The string was moved from, or swapped with a new one: it holds no block.
    void release() { capacity = counted::textInPlace; }
    /// The heap bytes the string holds: none while its text is held in place.
    std::size_t heapBytes() const {
        return capacity > counted::textInPlace ? allocationCost(capacity + 1) : 0;
    }

private:
    std::size_t capacity = counted::textInPlace;
};

/// The heap bytes a vector holds, its elements counted at their counted sizes.
template <typename T> std::size_t heapBytes(const std::vector<T> &items) {
    return items.capacity() > 0 ? allocationCost(items.capacity() * counted::Size<T>::value) : 0;
}

/// Grows a holding whose heap bytes the budget counts as `before` by running `grow`, which
/// makes one allocation of at most `bound` bytes: the bound is taken first, as the new block is
/// held beside the old one while the contents move, and once `grow` has run the budget holds
/// what `after()` counts for the holding. False, growing nothing, when the budget has no room
/// for the bound.
template <typename Budget, typename Grow, typename After>
bool growWithin(Budget &budget, std::size_t before, std::size_t bound, Grow grow, After after) {
    if (!budget.take(bound))
        return false;
    grow();
    budget.settle(bound + before, after());
    return true;
}

/// The bytes one conversion holds for what grows with its input. Every holder takes what it
/// allocates before allocating it and gives it back once released; holders that release much
/// and grow again do so through a BudgetShare, which keeps what they release counted. Once a
/// request has been refused the budget stays exhausted: the conversion must end.
class MemoryBudget {
public:
    /// Takes `bytes`; false, taking nothing, when they would pass the budget.
    bool take(std::size_t bytes) {
        if (bytes > conversionMemoryBudget - held) {
            refused = true;
            return false;
        }
        held += bytes;
        return true;
    }

    /// Replaces a holding of `from` bytes by one of `to`, as a reallocation does: both are held
    /// while the contents move, so that moment must fit too. False, changing nothing, when it
    /// does not.
    bool regrow(std::size_t from, std::size_t to) {
        if (!take(to))
            return false;
        held -= from;
        return true;
    }

    void give(std::size_t bytes) { held -= bytes; }

    /// Once an allocation for which `taken` bytes were taken has been made, holds what it
    /// really took, `actual`, instead.
    void settle(std::size_t taken, std::size_t actual) {
        held = held - taken + actual;
        if (held > conversionMemoryBudget)
            refused = true;
    }

    /// Marks the budget exhausted: memory ran out before the budget did.
    void refuse() { refused = true; }

    /// True once a request has been refused.
    bool exhausted() const { return refused; }

private:
    std::size_t held = 0;
    bool refused = false;
};

/// One holder's part of a conversion's budget, for holders that release memory and grow again
/// (the group stack, the table being collected). What the holder releases stays taken from the
/// budget, as bytes the holder may take again, until the conversion ends: the heap cannot always
/// give a block freed between blocks still in use to another holder, and the process then holds
/// it all the same. So what the budget counts bounds what the process holds, holes included, while
/// a holder that releases and grows again, however often, never takes more than its largest
/// holding.
class BudgetShare {
public:
    explicit BudgetShare(MemoryBudget &from) : budget(from) {}

    /// Takes `bytes`, first from what the holder released; false, taking nothing, when the
    /// budget has no room for the rest.
    bool take(std::size_t bytes) {
        if (bytes <= released) {
            released -= bytes;
            return true;
        }
        if (!budget.take(bytes - released))
            return false;
        released = 0;
        return true;
    }

    /// Releases `bytes`: they stay taken, for the holder to take again.
    void give(std::size_t bytes) { released += bytes; }

    /// Once an allocation for which `taken` bytes were taken has been made, holds what it
    /// really took, `actual`, instead.
    void settle(std::size_t taken, std::size_t actual) {
        if (actual <= taken) {
            released += taken - actual;
            return;
        }
        const std::size_t more = actual - taken;
        if (more <= released) {
            released -= more;
            return;
        }
        budget.settle(0, more - released);
        released = 0;
    }

    /// Marks the budget exhausted: memory ran out before the budget did.
    void refuse() { budget.refuse(); }
    /// True once a request has been refused.
    bool exhausted() const { return budget.exhausted(); }

private:
    MemoryBudget &budget;
    std::size_t released = 0; ///< taken from the budget, released by the holder
};

} // namespace vtl

#endif
