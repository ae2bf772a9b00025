// The tags written before the first character printed inside a group: the eight formatting
// tags, spelled here once for every test program and fuzz target.
#ifndef VINTREL_TESTS_SUPPORT_TAGS_H
#define VINTREL_TESTS_SUPPORT_TAGS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vtltest {

/// The tags for given formatting, each cut to what one formatted write can hold.
struct Tags {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int32_t indent = 0; ///< points, as written
    std::string align = "Left";
    int32_t size = 12; ///< points, as written
    std::string name = "Arial";
    std::string family = "sans-serif";
    uint32_t color = 0;

    std::string text() const;
};

/// A tag cut to what one formatted write can hold.
std::string bounded(const std::string &tag);

/// The eight tags for a document that has set no formatting; `name` is the name tag's quoted
/// name and family, `color` the six (or more) hexadecimal digits of the color tag.
std::string initialTags(std::string_view name = "\"Arial\",sans-serif",
                        std::string_view color = "000000");

} // namespace vtltest

#endif
