// Collection of a table: row and cell definitions, cell texts, and what they take from the
// conversion's memory budget.
#include "writer/table-collector.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vtl {

namespace {
// What a held text or row costs beyond its heap bytes: its place in a vector, with room for the
// vector's growth (up to twice the places it uses, and the old block beside the new one while
// it moves).
constexpr std::size_t textOverhead = 3 * counted::string;
constexpr std::size_t rowOverhead = 3 * counted::Size<TableRow>::value;
// What a distinct boundary costs: its node in the set of known ones, its share of the set's
// buckets and its place in the list of boundaries, both with room for growth, and its count
// while the rows are spanned.
constexpr std::size_t boundaryCost =
    allocationCost(sizeof(int32_t) + counted::word) + 3 * counted::word + 4 * sizeof(int32_t);
// The buckets a set of boundaries has once it has held n of them at most, as the 64-bit native
// build's hash sets grow (one bucket or more per value): the least of these that is at least n.
// Tables small enough to keep their blocks hold far fewer boundaries than the last.
constexpr std::size_t bucketSteps[] = {13,   29,    59,    127,   257,   541,    1109,  2357,
                                       5087, 10273, 20753, 42043, 85229, 172933, 351061};
std::size_t countedBuckets(std::size_t most) {
    if (most == 0)
        return 1;
    for (const std::size_t step : bucketSteps)
        if (step >= most)
            return step;
    return most;
}
// A cell text that grows up to this size is paid for when its cell ends, not as it grows.
constexpr std::size_t shortText = 4096;
// Up to this much of what a table held is kept for the next table instead of being released.
constexpr std::size_t reuseLimit = std::size_t{64} << 10;
/// A seed for the boundary hash of one conversion: the time, the collector's address and a
/// count of the collectors made, so that conversions at the same moment differ too.
uint64_t conversionSeed(const void *collector) {
    static std::atomic<uint64_t> made{0};
    const auto now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t count = made.fetch_add(1, std::memory_order_relaxed);
    return SeededBoundaryHash{now}(static_cast<int32_t>(count)) ^
           static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(collector));
}
} // namespace

TableCollector::TableCollector(MemoryBudget &memory)
    : budget(memory), knownBoundaries(0, SeededBoundaryHash{conversionSeed(this)}) {}

bool TableCollector::reserveBytes(std::size_t bytes) {
    if (!budget.take(bytes))
        return false;
    bytesHeld += bytes;
    return true;
}

void TableCollector::rowDefaults() {
    currentCell = CellDef{};
    currentRow.cells.clear();
    active = true;
}

void TableCollector::addCellBoundary(int32_t x) {
    std::vector<CellDef> &cells = currentRow.cells;
    if (cells.size() == cells.capacity()) {
        // The definitions move to a block of at most twice the size, held beside the old one.
        const std::size_t grown = std::max<std::size_t>(2 * cells.capacity(), 1);
        if (!growHolding(
                heapBytes(cells), allocationCost(grown * counted::Size<CellDef>::value),
                [&] { cells.reserve(grown); }, [&] { return heapBytes(cells); }))
            return;
    }
    // Rows mostly repeat the boundaries of the rows before them, which stand in the list in the
    // same places: a boundary found there is known without a lookup.
    const std::size_t at = cells.size();
    const bool seenHere = at < boundaries.size() && boundaries[at] == x;
    if (!seenHere && knownBoundaries.insert(x).second) {
        if (!reserveBytes(boundaryCost))
            return;
        boundaries.push_back(x);
    }
    currentCell.right = x;
    cells.push_back(currentCell);
    currentCell.colExtra = 0;
    currentCell.rowExtra = 0;
    currentCell.vertMerge = false;
    currentCell.vertFirst = false;
}

void TableCollector::endCell() {
    // A long text's heap bytes were taken as it grew; a short one's are taken now.
    if (!reserveBytes(textOverhead + cellTextCapacity.heapBytes() - cellTextHeld))
        return;
    currentRow.texts.push_back(std::move(cellText));
    cellTextCapacity.release();
    // A text moved from holds no block; one that did anyway would be paid for with the text
    // it next holds.
    cellText.clear();
    cellTextHeld = 0;
}

void TableCollector::endRow() {
    // The row keeps its cell definitions for a next row that has no \trowd of its own, so they
    // are copied; the texts move.
    const std::size_t cellBytes =
        currentRow.cells.empty()
            ? 0
            : allocationCost(currentRow.cells.size() * counted::Size<CellDef>::value);
    if (!reserveBytes(cellBytes + rowOverhead))
        return;
    TableRow row;
    row.cells = currentRow.cells;
    row.texts = std::move(currentRow.texts);
    std::vector<std::string>().swap(currentRow.texts);
    rows.push_back(std::move(row));
}

void TableCollector::markVertFirst() { currentCell.vertFirst = true; }

void TableCollector::markVertMerge() { currentCell.vertMerge = true; }

void TableCollector::growCellText(const char *text, std::size_t length) {
    const std::size_t grown = cellTextCapacity.grown(cellText.size() + length);
    const auto append = [&] {
        cellText.append(text, length);
        cellTextCapacity.grow(cellText.size());
    };
    if (grown <= shortText) {
        // A short text is paid for when its cell ends.
        append();
        return;
    }
    // The text moves to a block of at most twice its size or its new length, held beside the
    // old one.
    if (growHolding(cellTextHeld, allocationCost(grown + 1), append,
                    [&] { return cellTextCapacity.heapBytes(); }))
        cellTextHeld = cellTextCapacity.heapBytes();
}

bool TableCollector::reserveMarkup(std::size_t length) {
    return growHolding(
        markupCapacity.heapBytes(), allocationCost(length + 1),
        [&] {
            markup.reserve(length);
            markupCapacity.grow(length);
        },
        [&] { return markupCapacity.heapBytes(); });
}

void TableCollector::writeMarkup(OutputBuffer &output) {
    buildMarkup();
    active = false;
    if (!budget.exhausted())
        output.write(markup.data(), markup.size());
    release();
}

void TableCollector::release() {
    if (bytesHeld > reuseLimit) {
        // Swapped, not assigned: an assignment may keep the old blocks.
        std::vector<TableRow>().swap(rows);
        std::vector<int32_t>().swap(boundaries);
        decltype(knownBoundaries)(0, knownBoundaries.hash_function()).swap(knownBoundaries);
        boundariesMost = 0;
        std::vector<CellDef>().swap(currentRow.cells);
        std::vector<std::string>().swap(currentRow.texts);
        std::string().swap(cellText);
        cellTextCapacity.release();
        cellTextHeld = 0;
        std::string().swap(markup);
        markupCapacity.release();
        budget.give(bytesHeld);
        bytesHeld = 0;
        return;
    }
    // A small table's blocks are kept for the next table, and only they are held on.
    rows.clear();
    boundaries.clear();
    boundariesMost = std::max(boundariesMost, knownBoundaries.size());
    knownBoundaries.clear();
    currentRow.cells.clear();
    currentRow.texts.clear();
    cellText.clear();
    cellTextHeld = cellTextCapacity.heapBytes();
    markup.clear();
    const std::size_t kept = heapBytes(rows) + heapBytes(boundaries) + heapBytes(currentRow.cells) +
                             heapBytes(currentRow.texts) + cellTextCapacity.heapBytes() +
                             markupCapacity.heapBytes() +
                             allocationCost(countedBuckets(boundariesMost) * counted::word);
    budget.settle(bytesHeld, kept);
    bytesHeld = kept;
}

} // namespace vtl
