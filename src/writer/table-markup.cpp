// Layout of a collected table: column spans from the distinct right boundaries, row spans from
// the vertical-merge flags, and the table's markup.
#include <algorithm>

#include "writer/decimal-text.h"
#include "writer/table-collector.h"

namespace vtl {

namespace {

/// Tables that hold more than this have their markup counted before it is made.
constexpr std::size_t countedFrom = std::size_t{64} << 10;

/// Stands in for the markup to count its length.
struct MarkupLength {
    std::size_t bytes = 0;
    template <std::size_t N> void append(const char (&)[N]) { bytes += N - 1; }
    void append(const std::string &text) { bytes += text.size(); }
    void push_back(char) { ++bytes; }
};

void appendDecimal(std::string &text, int32_t value) {
    char digits[decimalCapacity];
    const std::size_t at = formatDecimal(value, digits);
    text.append(digits + at, sizeof digits - at);
}

void appendDecimal(MarkupLength &length, int32_t value) {
    char digits[decimalCapacity];
    length.bytes += sizeof digits - formatDecimal(value, digits);
}

/// Appends to the markup and follows its capacity as the budget counts it.
struct CountedMarkup {
    std::string &text;
    TextCapacity &capacity;
    template <std::size_t N> void append(const char (&piece)[N]) {
        text.append(piece, N - 1);
        capacity.grow(text.size());
    }
    void append(const std::string &piece) {
        text.append(piece);
        capacity.grow(text.size());
    }
    void push_back(char c) {
        text.push_back(c);
        capacity.grow(text.size());
    }
};

void appendDecimal(CountedMarkup &markup, int32_t value) {
    char digits[decimalCapacity];
    const std::size_t at = formatDecimal(value, digits);
    markup.text.append(digits + at, sizeof digits - at);
    markup.capacity.grow(markup.text.size());
}

} // namespace

std::size_t TableCollector::columnOf(int32_t right) const {
    const auto it = std::lower_bound(boundaries.begin(), boundaries.end(), right);
    return (it != boundaries.end() && *it == right)
               ? static_cast<std::size_t>(it - boundaries.begin())
               : boundaries.size();
}

// Row spans. For every boundary the rows are walked from the last up, counting the continuation
// cells at that boundary until a first cell above takes the count. The boundaries do not
// interact, so one walk with a counter per boundary does them all.
void TableCollector::spanRows() {
    const std::size_t columnCount = boundaries.size();
    std::vector<int32_t> pending(columnCount, 0);
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        for (CellDef &cell : row->cells) {
            const std::size_t column = columnOf(cell.right);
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
}

// Column spans. A cell stays current while the boundaries left of its own right boundary pass,
// and each of them widens it by one column; a cell whose boundary has already passed
// (boundaries that do not rise) stays current to the end of the row.
void TableCollector::spanColumns() {
    const std::size_t columnCount = boundaries.size();
    for (TableRow &row : rows) {
        std::size_t next = 0;
        for (CellDef &cell : row.cells) {
            if (next >= columnCount)
                break;
            const std::size_t column = columnOf(cell.right);
            if (column != columnCount && column >= next) {
                cell.colExtra = static_cast<int32_t>(column - next);
                next = column + 1;
            } else {
                cell.colExtra = static_cast<int32_t>(columnCount - next);
                next = columnCount;
            }
        }
    }
}

// The markup of the laid-out rows: each cell that no cell above continues, with its spans, and
// the text of its position.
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
                    appendDecimal(out, cell.colExtra + 1);
                out.push_back(';');
                if (cell.rowExtra > 0)
                    appendDecimal(out, cell.rowExtra + 1);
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
    // Every right boundary is among the sorted boundaries; a cell that somehow is not would
    // never match one, which the layout honours.
    if (!boundaries.empty() && !rows.empty()) {
        spanRows();
        spanColumns();
        // The markup is made only whole: a table whose markup the budget has no room for
        // leaves none. Each cell definition, text and row held has cost at least half its
        // markup, so a small table's markup is small too: it is made as it comes and paid for
        // once made. A larger one is counted first and allocated once, at its length.
        if (bytesHeld <= countedFrom) {
            const std::size_t before = markupCapacity.heapBytes();
            CountedMarkup out{markup, markupCapacity};
            appendMarkup(out);
            if (!reserveBytes(markupCapacity.heapBytes() - before))
                markup.clear();
        } else {
            MarkupLength length;
            appendMarkup(length);
            if (reserveMarkup(length.bytes))
                appendMarkup(markup);
        }
    }
}

} // namespace vtl
