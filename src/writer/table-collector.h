// The table collector: cell definitions and cell texts gathered row by row while a table is
// read, and the table's markup once the text has left it.
#ifndef VINTREL_WRITER_TABLE_COLLECTOR_H
#define VINTREL_WRITER_TABLE_COLLECTOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "memory-budget.h"
#include "writer/output-buffer.h"

namespace vtl {

/// One cell definition, as its flags and its \cellx give it.
struct CellDef {
    int32_t colExtra = 0;   ///< columns spanned beyond the first; set by the layout
    int32_t rowExtra = 0;   ///< rows spanned beyond the first; set by the layout
    int32_t right = 0;      ///< right boundary, twips
    bool vertMerge = false; ///< continues a vertically merged cell above (\clvmrg)
    bool vertFirst = false; ///< first cell of a vertically merged range (\clvmgf)
};

/// One row: its cell definitions and, independently, the texts of its cells.
struct TableRow {
    std::vector<CellDef> cells;
    std::vector<std::string> texts;
};

template <> struct counted::Size<TableRow> {
    static constexpr std::size_t value = 2 * counted::vector;
};

/// Spreads the cell boundaries, values a document chooses, over the buckets of a hash set with a
/// seed that differs from one conversion to the next, so that no document can know in advance
/// which values share a bucket.
struct SeededBoundaryHash {
    SeededBoundaryHash() = default;
    /// The multiplier is an odd number that every bit of the seed decides.
    explicit SeededBoundaryHash(uint64_t seed)
        : offset(seed), multiplier(((seed + 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u) | 1u) {}

    std::size_t operator()(int32_t x) const noexcept {
        // One multiplication and a fold of the high half into the low: every bit of the key
        // reaches the high half, and the seed decides where.
        const uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(x)) + offset) * multiplier;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }

    uint64_t offset = 0;
    uint64_t multiplier = 0x9E3779B97F4A7C15u;
};

/// Collects one table at a time. Everything it holds, the markup included, is taken from the
/// conversion's memory budget: a row ended without a definition of its own copies the previous
/// row's cells, so a small file could otherwise ask for billions of them.
class TableCollector {
public:
    explicit TableCollector(MemoryBudget &memory);
    ~TableCollector() = default;
    TableCollector(const TableCollector &) = delete;
    TableCollector &operator=(const TableCollector &) = delete;

    /// \trowd: starts the definition of a row and makes the collector active.
    void rowDefaults();
    /// \cellx: defines the next cell with right boundary `x`.
    void addCellBoundary(int32_t x);
    /// \row: ends the row being filled.
    void endRow();
    /// \cell: ends the text of the cell being filled.
    void endCell();
    /// \clvmgf: the next cell defined starts a vertical merge.
    void markVertFirst();
    /// \clvmrg: the next cell defined continues a vertical merge.
    void markVertMerge();
    /// \lastrow: has no effect on the markup.
    void markLastRow() {}

    bool isActive() const { return active; }
    /// Appends `length` bytes of text to the cell being filled.
    void appendCellText(const char *text, std::size_t length) {
        if (length <= cellTextCapacity.value() - cellText.size())
            cellText.append(text, length);
        else
            growCellText(text, length);
    }
    /// Lays the collected table out, ends the collection and writes the markup to `output`,
    /// unless the memory budget has no room for it; then releases all the table held.
    void writeMarkup(OutputBuffer &output);

    /// True once the memory budget is exhausted; the conversion must then stop.
    bool overBudget() const { return budget.exhausted(); }

private:
    friend struct ConverterProbe;

    /// Makes the markup of the collected table; release() then gives back what the table held.
    void buildMarkup();
    /// The position of right boundary `right` among the sorted boundaries, or their number
    /// when it is none of them.
    std::size_t columnOf(int32_t right) const;
    void spanRows();
    void spanColumns();
    /// Appends the markup of the laid-out table to `out`, the markup or a count of its length.
    template <typename Markup> void appendMarkup(Markup &out) const;
    /// Makes room for `length` bytes of markup; false when the memory budget has none.
    bool reserveMarkup(std::size_t length);
    /// Appends text that the cell text has no room for.
    void growCellText(const char *text, std::size_t length);
    /// Takes `bytes` from the budget for the table; false when it has no room for them.
    bool reserveBytes(std::size_t bytes);
    /// growWithin for one of the table's holdings, counted in `bytesHeld`.
    template <typename Grow, typename After>
    bool growHolding(std::size_t before, std::size_t bound, Grow grow, After after) {
        if (!growWithin(budget, before, bound, grow, after))
            return false;
        bytesHeld = bytesHeld - before + after();
        return true;
    }
    /// Releases everything the table holds and gives it back to the budget.
    void release();

    BudgetShare budget;
    bool active = false;
    std::string markup;
    TextCapacity markupCapacity; ///< of `markup`, as the budget counts it
    std::vector<TableRow> rows;
    std::vector<int32_t> boundaries; ///< distinct \cellx values, in order of first appearance
    TableRow currentRow;
    CellDef currentCell;
    std::string cellText;
    TextCapacity cellTextCapacity; ///< of `cellText`, as the budget counts it

    /// The values of `boundaries`, for lookup.
    std::unordered_set<int32_t, SeededBoundaryHash> knownBoundaries;
    /// The most values `knownBoundaries` has held since it was last made anew, which its
    /// buckets are counted by.
    std::size_t boundariesMost = 0;
    std::size_t bytesHeld = 0;    ///< taken from the budget for this table
    std::size_t cellTextHeld = 0; ///< of which for the block of `cellText`
};

} // namespace vtl

#endif
