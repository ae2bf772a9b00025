// The colors a document declares, in declaration order.
#ifndef VINTREL_TABLES_COLOR_TABLE_H
#define VINTREL_TABLES_COLOR_TABLE_H

#include <cstdint>
#include <vector>

namespace vtl {

class ColorTable {
public:
    ColorTable() = default;
    virtual ~ColorTable() = default;
    ColorTable(const ColorTable &) = delete;
    ColorTable &operator=(const ColorTable &) = delete;

    void setRed(int32_t v) { red = v; }
    void setGreen(int32_t v) { green = v; }
    void setBlue(int32_t v) { blue = v; }
    /// Stores the color of the current components and starts the next one from zero.
    void commitColor();
    /// The color value at `index` (taken as unsigned), 0 when there is none.
    int32_t colorAt(uint32_t index) const;

private:
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
    std::vector<int32_t> colors;
};

} // namespace vtl

#endif
