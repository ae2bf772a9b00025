// Collection of a table: row and cell definitions, cell texts, and the budget that keeps a
// hostile table from exhausting the host's memory.
#include "writer/table-collector.h"

namespace vtl {

namespace {
// What a held text or row costs beyond its bytes.
constexpr std::size_t textOverhead = sizeof(std::string);
constexpr std::size_t rowOverhead = sizeof(TableRow);
} // namespace

bool TableCollector::reserveCells(std::size_t count) {
    if (exhausted || count > maxTableCells - cellsHeld) {
        exhausted = true;
        return false;
    }
    cellsHeld += count;
    return true;
}

bool TableCollector::reserveBytes(std::size_t count) {
    if (exhausted || count > maxTableBytes - bytesHeld) {
        exhausted = true;
        return false;
    }
    bytesHeld += count;
    return true;
}

void TableCollector::rowDefaults() {
    currentCell = CellDef{};
    cellsHeld -= currentRow.cells.size();
    currentRow.cells.clear();
    active = true;
}

void TableCollector::addCellBoundary(int32_t x) {
    if (!reserveCells(1))
        return;
    currentCell.right = x;
    currentRow.cells.push_back(currentCell);
    currentCell.colExtra = 0;
    currentCell.rowExtra = 0;
    currentCell.vertMerge = false;
    currentCell.vertFirst = false;
    if (knownBoundaries.insert(x).second)
        boundaries.push_back(x);
}

void TableCollector::endCell() {
    if (!reserveBytes(textOverhead))
        return;
    currentRow.texts.push_back(std::move(cellText));
    cellText.clear();
}

void TableCollector::endRow() {
    // The row keeps its cell definitions for a next row that has no \trowd of its own, so they
    // are copied; the texts move.
    if (!reserveCells(currentRow.cells.size()) || !reserveBytes(rowOverhead))
        return;
    TableRow row;
    row.cells = currentRow.cells;
    row.texts = std::move(currentRow.texts);
    currentRow.texts.clear();
    rows.push_back(std::move(row));
}

void TableCollector::markVertFirst() { currentCell.vertFirst = true; }

void TableCollector::markVertMerge() { currentCell.vertMerge = true; }

void TableCollector::appendCellText(const char *text, std::size_t length) {
    if (length == 0 || !reserveBytes(length))
        return;
    cellText.append(text, length);
}

const std::string &TableCollector::takeMarkup() {
    buildMarkup();
    active = false;
    return markup;
}

} // namespace vtl
