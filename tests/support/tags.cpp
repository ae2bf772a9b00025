// The eight formatting tags.
#include "support/tags.h"

#include <cstdio>

namespace vtltest {

namespace {

// The eight tags of `t`, with the name and color tags' values given as written; `cut` bounds
// each tag as one formatted write does.
std::string eightTags(const Tags &t, std::string_view name, std::string_view color, bool cut) {
    const auto onOff = [](bool on) { return on ? std::string("TRUE") : std::string("FALSE"); };
    const auto tag = [cut](const std::string &text) { return cut ? bounded(text) : text; };
    return tag("{~F:Bold=" + onOff(t.bold) + "}") + tag("{~F:Italic=" + onOff(t.italic) + "}") +
           tag("{~F:Underline=" + onOff(t.underline) + "}") +
           tag("{~A:Indent=" + std::to_string(t.indent) + "}") + tag("{~A:" + t.align + "}") +
           tag("{~F:Size=" + std::to_string(t.size) + "}") +
           tag("{~F:Name=" + std::string(name) + "}") +
           tag("{~F:Color=#" + std::string(color) + "}");
}

} // namespace

std::string bounded(const std::string &tag) { return tag.substr(0, 1023); }

std::string Tags::text() const {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(color));
    return eightTags(*this, "\"" + name + "\"," + family, hex, true);
}

std::string initialTags(std::string_view name, std::string_view color) {
    return eightTags(Tags{}, name, color, false);
}

} // namespace vtltest
