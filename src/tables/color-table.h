// The colors a document declares, in declaration order.
#ifndef VINTREL_TABLES_COLOR_TABLE_H
#define VINTREL_TABLES_COLOR_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "memory-budget.h"

namespace vtl {

class ColorTable {
public:
    explicit ColorTable(MemoryBudget &memory) : budget(memory) {}
    ~ColorTable() = default;
    ColorTable(const ColorTable &) = delete;
    ColorTable &operator=(const ColorTable &) = delete;

    void setRed(int32_t v) { red = v; }
    void setGreen(int32_t v) { green = v; }
    void setBlue(int32_t v) { blue = v; }
    /// Stores the color of the current components and starts the next one from zero. A color
    /// the memory budget has no room for is dropped, and the budget is then exhausted.
    void commitColor();
    /// The color value at `index` (taken as unsigned), 0 when there is none.
    int32_t colorAt(uint32_t index) const {
        return index < count ? blocks[index >> blockShift][index & (blockColors - 1)] : 0;
    }
    /// The number of colors stored so far, which only grows: while it stays the same, every
    /// index keeps its color.
    uint32_t colorCount() const { return static_cast<uint32_t>(count); }

private:
    /// Colors are kept in blocks of a fixed size, which never move once filled: the table grows
    /// without copying and without holding a block twice.
    static constexpr std::size_t blockShift = 14;
    static constexpr std::size_t blockColors = std::size_t{1} << blockShift;

    MemoryBudget &budget;
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
    std::size_t count = 0;
    std::vector<std::unique_ptr<int32_t[]>> blocks;
};

} // namespace vtl

#endif
