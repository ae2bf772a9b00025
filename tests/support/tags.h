// The tags written before the first character printed inside a group, for any formatting: the
// plain tags of plain-tags.h with their values changed.
#ifndef VINTREL_TESTS_SUPPORT_TAGS_H
#define VINTREL_TESTS_SUPPORT_TAGS_H

#include <cstdint>
#include <string>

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

} // namespace vtltest

#endif
