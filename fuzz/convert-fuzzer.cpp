// Fuzz target: the converter itself, from a memory stream into a memory stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz-common.h"
#include "plain-tags.h"

namespace {

// Bytes without a brace or a backslash are all characters: line ends vanish, zero bytes print
// nothing, a second consecutive space is "&nbsp;", and inside a group the first character
// printed brings the tags of plain text.
bool plainText(const uint8_t *data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '{' || data[i] == '}' || data[i] == '\\')
            return false;
    }
    return true;
}

std::string plainTextOutput(const uint8_t *data, std::size_t size) {
    std::string expected;
    int previous = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (c == '\n' || c == '\r')
            continue;
        if (c == ' ' && previous == ' ')
            expected += "&nbsp;";
        else if (c != 0)
            expected += static_cast<char>(c);
        previous = c;
    }
    return expected;
}

bool printsACharacter(const std::string &text) {
    return text.find_first_not_of("\n\r") != std::string::npos;
}

using vtltest::plainTags;

// Converts `document`, which must give result 0 and exactly `expected`.
void expectConversion(const std::string &document, const std::string &expected, const char *what) {
    const vtl::fuzz::Conversion conversion = vtl::fuzz::convertInMemory(
        reinterpret_cast<const uint8_t *>(document.data()), document.size());
    if (conversion.result != ResultOk || conversion.output != expected)
        vtl::fuzz::fail(what, conversion.result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace vtl::fuzz;
    const Conversion conversion = convertInMemory(data, size);
    if (!possibleForAnyInput(conversion.result))
        fail("unexpected result code", conversion.result);
    if (plainText(data, size)) {
        if (conversion.result != ResultOk)
            fail("plain text did not convert", conversion.result);
        if (conversion.output != plainTextOutput(data, size))
            fail("plain text converted to something else", conversion.result);
    }

    // The input's bytes without braces and backslashes are plain text, in a group and in a
    // table cell alike; these take the fast paths that copy runs of text in bulk.
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != '{' && data[i] != '}' && data[i] != '\\')
            text += static_cast<char>(data[i]);
    const std::string printed =
        plainTextOutput(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    const std::string tags = printsACharacter(text) ? plainTags : "";
    expectConversion("{" + text + "}", tags + printed, "plain text in a group");
    expectConversion("{\\trowd\\cellx100\\intbl " + text + "\\cell\\row\\pard x}",
                     "{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}" + tags + printed + "{~T:End}" +
                         (tags.empty() ? plainTags : "") + "x",
                     "plain text in a table cell");
    return 0;
}
