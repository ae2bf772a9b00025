// The color table: colors stored at each semicolon, looked up by index.
#include "tables/color-table.h"

#include <new>

namespace vtl {

void ColorTable::commitColor() {
    // Components are not limited to 0..255: they spill into the neighbouring bits, in 32-bit
    // arithmetic that wraps (done unsigned, where wrapping is defined).
    const uint32_t value =
        (static_cast<uint32_t>(red) * 256u + static_cast<uint32_t>(green)) * 256u +
        static_cast<uint32_t>(blue);
    red = green = blue = 0;
    if (count == blocks.size() * blockColors) {
        if (!budget.take(blockCost(blockColors * sizeof(int32_t), counted::word)))
            return;
        std::unique_ptr<int32_t[]> block(new (std::nothrow) int32_t[blockColors]);
        if (!block) {
            budget.refuse();
            return;
        }
        blocks.push_back(std::move(block));
    }
    blocks[count >> blockShift][count & (blockColors - 1)] = static_cast<int32_t>(value);
    ++count;
}

} // namespace vtl
