// The color table: colors stored at each semicolon, looked up by index.
#include "tables/color-table.h"

namespace vtl {

void ColorTable::commitColor() {
    // Components are not limited to 0..255: they spill into the neighbouring bits, in 32-bit
    // arithmetic that wraps (done unsigned, where wrapping is defined).
    const uint32_t value =
        (static_cast<uint32_t>(red) * 256u + static_cast<uint32_t>(green)) * 256u +
        static_cast<uint32_t>(blue);
    colors.push_back(static_cast<int32_t>(value));
    red = green = blue = 0;
}

int32_t ColorTable::colorAt(uint32_t index) const {
    return index < colors.size() ? colors[index] : 0;
}

} // namespace vtl
