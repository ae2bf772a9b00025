// The code-page tables and the charsets of fonts.
#include "text/code-pages.h"

#include <iterator>

namespace vtl {

namespace {
#include "text/code-pages.inc"
} // namespace

const CodePage *findCodePage(int32_t number) {
    for (const CodePage &page : codePages)
        if (page.number == number)
            return &page;
    return nullptr;
}

int32_t charsetCodePage(int32_t charset) {
    // \fcharset values and the pages they stand for; any other charset (2, the symbol fonts',
    // among them) leaves the document's page in force.
    static constexpr int32_t charsets[][2] = {
        {0, 1252},   {77, 10000}, {128, 932},  {129, 949},  {134, 936},
        {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255},
        {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},  {238, 1250},
    };
    for (const auto &row : charsets)
        if (row[0] == charset)
            return row[1];
    return 0;
}

std::size_t codePageCount() { return std::size(codePages); }

const CodePage &codePageAt(std::size_t index) { return codePages[index]; }

} // namespace vtl
