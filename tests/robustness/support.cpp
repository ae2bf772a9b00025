// Helpers of the robustness tests.
#include "support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace robustness {

bool underValgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    // The null test comes first because strstr must not be given a null pointer when LD_PRELOAD is
    // unset.
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

std::string firstDifference(const std::string &got, const std::string &expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    // If one text is a prefix of the other, `at` stops at the shorter length and counts as a
    // difference.
    if (at == got.size() && at == expected.size())
        return "no difference";
    const auto around = [at](const std::string &text) {
        // Clamping keeps the unsigned subtraction from wrapping; `from` never exceeds `at`, so
        // substr cannot throw even for the shorter text. A difference at byte 50 shows bytes 30 to
        // 89.
        const std::size_t from = at < 20 ? 0 : at - 20;
        return "\"" + text.substr(from, 60) + "\"";
    };
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(got.size()) +
           " (expected " + std::to_string(expected.size()) + "): got " + around(got) +
           ", expected " + around(expected);
}

std::string testName(const char *description) {
    std::string name;
    // Descriptions differing only in punctuation, such as "a-b" and "a b", both become "a_b".
    for (const char *c = description; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

std::string repeat(const std::string &text, std::size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

Tags boldTags() {
    Tags t;
    t.bold = true;
    return t;
}

std::string switchingNest(std::size_t depth) {
    std::string text;
    // Five bytes fit the longer opener; depth 3 uses 5 + 4 + 5 = 14 of 15. The groups are left
    // open.
    text.reserve(depth * 5);
    for (std::size_t i = 0; i < depth; ++i)
        text += i % 2 == 0 ? "{\\b0 " : "{\\b ";
    return text;
}

} // namespace robustness
