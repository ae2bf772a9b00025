// One conversion through a given entry function, the forms of a table row that take the fast
// paths, and the tags of plain text.
#include "conversion.h"

#include <vector>

#include "plain-tags.h"
#include "vintrel.h"

namespace vtltest {

Conversion convertWith(ConvertFunction fn, std::string_view input) {
    TempDir dir;
    const auto in = dir.file("in.rtf");
    const auto out = dir.file("out.txt");
    writeFile(in, input);
    Conversion result;
    result.code = fn(in.c_str(), out.c_str());
    result.output = readFile(out);
    return result;
}

std::vector<InputForm> fastPathForms(const ConversionCase &c) {
    // More than the window a control word is read in, of bytes that are all skipped.
    const std::string tail = "{\\*\\tail " + std::string(200, 'x') + "}";
    const bool endMatters = c.code == ResultUnclosedGroup || c.code == ResultEndOfFileInControlWord;
    const std::string input = endMatters ? c.input : c.input + tail;

    std::vector<InputForm> forms;
    if (!endMatters)
        forms.push_back({"followed by a skipped group", input});
    // The block boundary `k` bytes into the input, for every k up to its length (with the long
    // ones, near both ends and at a stride between), and then words at distances around the
    // window from the end of the block.
    const std::size_t length = c.input.size();
    std::vector<std::size_t> cuts;
    for (std::size_t k = 0; k <= length; ++k)
        if (length <= 160 || k < 64 || length - k < 64 || k % 61 == 0)
            cuts.push_back(k);
    static constexpr std::size_t distances[] = {1, 2, 15, 16, 17, 62, 63, 64, 65, 66, 100};
    for (std::size_t beyond : distances)
        cuts.push_back(length + beyond);
    for (std::size_t k : cuts) {
        const std::size_t padding = inputBlock - k;
        std::string form = "{\\*\\padding" + std::string(padding - 12, ' ') + "}";
        form += input;
        forms.push_back(
            {"behind padding, the block boundary " + std::to_string(k) + " bytes into the input",
             std::move(form)});
    }
    return forms;
}

std::ostream &operator<<(std::ostream &os, const ConversionCase &c) {
    return os << c.name << ": " << testing::PrintToString(c.input);
}

std::string caseName(const testing::TestParamInfo<ConversionCase> &info) { return info.param.name; }

std::string initialTags(std::string_view name, std::string_view color) {
    // The plain tags with the name tag's and the color tag's values replaced.
    std::string tags = plainTags;
    const auto replaceValue = [&tags](std::string_view tag, std::string_view value) {
        const std::size_t from = tags.find(tag) + tag.size();
        tags.replace(from, tags.find('}', from) - from, value);
    };
    replaceValue("{~F:Name=", name);
    replaceValue("{~F:Color=#", color);
    return tags;
}

} // namespace vtltest
