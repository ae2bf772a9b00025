// The tags for given formatting, made from the plain tags.
#include "support/tags.h"

#include <cstdio>

#include "plain-tags.h"

namespace vtltest {

std::string bounded(const std::string &tag) { return tag.substr(0, 1023); }

std::string Tags::text() const {
    const auto onOff = [](bool on) { return on ? std::string("TRUE") : std::string("FALSE"); };
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(color));
    // Each plain tag, in the order written, with the value its prefix is followed by.
    const std::string values[] = {onOff(bold),
                                  onOff(italic),
                                  onOff(underline),
                                  std::to_string(indent),
                                  align,
                                  std::to_string(size),
                                  "\"" + name + "\"," + family,
                                  "#" + std::string(hex)};
    const std::string plain = plainTags;
    std::string text;
    std::size_t at = 0;
    for (const std::string &value : values) {
        const std::size_t end = plain.find('}', at);
        // The value follows the tag's last '=' or, for the alignment, its ':'.
        std::size_t valueAt = plain.rfind('=', end);
        if (valueAt == std::string::npos || valueAt < at)
            valueAt = plain.find(':', at);
        text += bounded(plain.substr(at, valueAt + 1 - at) + value + "}");
        at = end + 1;
    }
    return text;
}

} // namespace vtltest
