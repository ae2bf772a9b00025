// The table collector: cell definitions and cell texts gathered row by row while a table is
// read, and the table's markup once the text has left it.
#ifndef VINTREL_WRITER_TABLE_COLLECTOR_H
#define VINTREL_WRITER_TABLE_COLLECTOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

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

/// Most cell definitions a table may hold at once. A row ended without a definition of its own
/// copies the previous row's cells, so a small file can otherwise ask for billions of them.
constexpr std::size_t maxTableCells = std::size_t{1} << 24;
/// Most bytes of cell text (with a per-text and per-row overhead) and markup a table may hold.
constexpr std::size_t maxTableBytes = std::size_t{256} << 20;

class TableCollector {
public:
    TableCollector() = default;
    virtual ~TableCollector() = default;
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
    void appendCellText(const char *text, std::size_t length);
    /// Lays the collected table out, ends the collection and returns the markup; valid until
    /// the collector next changes.
    const std::string &takeMarkup();

    /// True once the table has outgrown its memory budget; the conversion must then stop.
    bool overBudget() const { return exhausted; }

private:
    void buildMarkup();
    /// The position of right boundary `right` among the sorted boundaries, or their number
    /// when it is none of them.
    std::size_t columnOf(int32_t right) const;
    void spanRows();
    void spanColumns();
    void writeMarkup();
    bool reserveCells(std::size_t count);
    bool reserveBytes(std::size_t count);

    bool active = false;
    std::string markup;
    std::vector<TableRow> rows;
    std::vector<int32_t> boundaries; ///< distinct \cellx values, in order of first appearance
    TableRow currentRow;
    CellDef currentCell;
    std::string cellText;

    std::unordered_set<int32_t> knownBoundaries; ///< the values of `boundaries`, for lookup
    std::size_t cellsHeld = 0;                   ///< cell definitions in `rows` and `currentRow`
    std::size_t bytesHeld = 0;                   ///< text bytes and overheads held
    bool exhausted = false;
};

} // namespace vtl

#endif
