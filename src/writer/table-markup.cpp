// Layout of a collected table: column spans from the distinct right boundaries, row spans from
// the vertical-merge flags, and the table's markup.
#include <algorithm>
#include <cstdio>

#include "writer/table-collector.h"

namespace vtl {

namespace {

std::string decimalText(int32_t n) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", n);
    if (length <= 0)
        return std::string();
    return std::string(digits, static_cast<std::size_t>(length));
}

/// Stands in for the markup to count its length.
struct MarkupLength {
    std::size_t bytes = 0;
    template <std::size_t N> void append(const char (&)[N]) { bytes += N - 1; }
    void append(const std::string &text) { bytes += text.size(); }
    void push_back(char) { ++bytes; }
};

void appendNumber(std::string &out, int32_t n) { out.append(decimalText(n)); }

void appendNumber(MarkupLength &out, int32_t n) {
    // The spans written are positive.
    do {
        ++out.bytes;
        n /= 10;
    } while (n != 0);
}
} // namespace

template <typename Markup> void TableCollector::appendMarkup(Markup &out) const {
    static constexpr char openTag[] = "{~T:Open}";
    static constexpr char rowTag[] = "{~T:Row=WHITE}";
    static constexpr char cellTag[] = "{~T:Cell=;";
    static constexpr char endTag[] = "{~T:End}";
    out.append(openTag);
    for (const TableRow &row : rows) {
        out.append(rowTag);
        std::size_t text = 0;
        for (const CellDef &cell : row.cells) {
            if (!cell.vertMerge) {
                out.append(cellTag);
                if (cell.colExtra > 0)
                    appendNumber(out, cell.colExtra + 1);
                out.push_back(';');
                if (cell.rowExtra > 0)
                    appendNumber(out, cell.rowExtra + 1);
                out.push_back('}');
                if (text < row.texts.size())
                    out.append(row.texts[text]);
            }
            if (text < row.texts.size())
                ++text;
        }
    }
    out.append(endTag);
}

void TableCollector::buildMarkup() {
    markup.clear();
    std::sort(boundaries.begin(), boundaries.end());

    if (!boundaries.empty() && !rows.empty()) {
        const std::size_t columnCount = boundaries.size();
        // Each cell's position among the sorted boundaries. Every right boundary is among them;
        // a cell that somehow is not would never match one, which the walks below honour.
        const auto positionOf = [&](int32_t right) -> std::size_t {
            const auto it = std::lower_bound(boundaries.begin(), boundaries.end(), right);
            return (it != boundaries.end() && *it == right)
                       ? static_cast<std::size_t>(it - boundaries.begin())
                       : columnCount;
        };

        // Row spans. For every boundary the rows are walked from the last up, counting the
        // continuation cells at that boundary until a first cell above takes the count. The
        // boundaries do not interact, so one walk with a counter per boundary does them all.
        std::vector<int32_t> pending(columnCount, 0);
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            for (CellDef &cell : row->cells) {
                const std::size_t column = positionOf(cell.right);
                if (column == columnCount)
                    continue;
                int32_t &count = pending[column];
                if (cell.vertMerge) {
                    ++count;
                } else if (cell.vertFirst && count > 0) {
                    cell.rowExtra = count;
                    count = 0;
                }
            }
        }

        // Column spans. A cell stays current while the boundaries left of its own right
        // boundary pass, and each of them widens it by one column; a cell whose boundary has
        // already passed (boundaries that do not rise) stays current to the end of the row.
        for (TableRow &row : rows) {
            std::size_t next = 0;
            for (CellDef &cell : row.cells) {
                if (next >= columnCount)
                    break;
                const std::size_t column = positionOf(cell.right);
                if (column != columnCount && column >= next) {
                    cell.colExtra = static_cast<int32_t>(column - next);
                    next = column + 1;
                } else {
                    cell.colExtra = static_cast<int32_t>(columnCount - next);
                    next = columnCount;
                }
            }
        }

        // The markup is written only whole: a table the budget has no room for writes nothing.
        MarkupLength length;
        appendMarkup(length);
        if (reserveMarkup(length.bytes))
            appendMarkup(markup);
    }

    rows.clear();
    boundaries.clear();
    knownBoundaries.clear();
    currentRow.cells.clear();
    currentRow.texts.clear();
    cellText.clear();
}

} // namespace vtl
