// Character printing and the output sink: where every piece of text goes, into the table cell
// being collected or into the output file.
#include <algorithm>
#include <cstring>
#include <string>

#include "scan/byte-classes.h"
#include "scan/byte-runs.h"
#include "writer/decimal-text.h"
#include "writer/markup-writer.h"

namespace vtl {

namespace {
#if defined(__GLIBC__)
std::size_t writeBlock(const void *from, std::size_t size, std::FILE *file) {
    // With an item size of 1 the result counts bytes, so writeThrough can compare it with the
    // length it asked for. The unlocked call takes no stream lock, so no other thread may use the
    // file meanwhile.
    return fwrite_unlocked(from, 1, size, file);
}
#else
std::size_t writeBlock(const void *from, std::size_t size, std::FILE *file) {
    return std::fwrite(from, 1, size, file);
}
#endif
} // namespace

bool OutputBuffer::flush() {
    if (used > 0) {
        writeThrough(data, used);
        // Emptied even when the write failed or no file is attached: put() stores its byte right
        // after flushing and relies on there being room.
        used = 0;
    }
    return !writeFailed;
}

void OutputBuffer::writeThrough(const char *text, std::size_t length) {
    // After one failure nothing more is sent, so the file gets no later text behind a gap. With no
    // file attached the bytes are dropped and no failure is recorded.
    if (writeFailed || file == nullptr)
        return;
    if (writeBlock(text, length, file) != length)
        writeFailed = true;
}

void FormattedText::appendString(const std::string &text) {
    const std::size_t room = formattedCapacity - used;
    const std::size_t limit = text.size() < room ? text.size() : room;
    // The search stops at the room left, since a zero byte beyond it could not change what is
    // kept.
    const char *zero = std::char_traits<char>::find(text.data(), limit, '\0');
    append(text.data(), zero ? static_cast<std::size_t>(zero - text.data()) : limit);
}

void FormattedText::appendDecimal(int32_t value) {
    char digits[decimalCapacity];
    const std::size_t at = formatDecimal(value, digits);
    // The digits stand at the end of the array, from index `at` on.
    append(digits + at, sizeof digits - at);
}

void FormattedText::appendHex6(uint32_t value) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    constexpr std::size_t six = 6;
    if (value <= 0xFFFFFFu && formattedCapacity - used >= six) {
        // Six digits exactly, as nearly every color has: written in place, leading zeros and
        // all.
        for (std::size_t i = 0; i < six; ++i)
            buffer[used + i] = hexDigits[(value >> (4 * (six - 1 - i))) & 0xFu];
        used += six;
        return;
    }
    // Reached by values of seven or eight digits, or when fewer than six places are left. Digits
    // fill the array from its end: 0x1234567 gives "1234567". With three places left, 0xFF00 is
    // padded to "00FF00" and append() keeps "00F".
    char digits[8];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = hexDigits[value & 0xFu];
        value >>= 4;
    } while (value != 0);
    while (sizeof digits - at < six)
        digits[--at] = '0';
    append(digits + at, sizeof digits - at);
}

ConversionResult MarkupWriter::printChar(int c, bool insideGroup) {
    char text[nonBreakingSpaceLength] = {static_cast<char>(c & 0xFF)};
    // A zero byte prints nothing, yet it still becomes prevChar and still brings out a finished
    // table and due tags.
    std::size_t length = (c & 0xFF) != 0 ? 1 : 0;
    if (repeatsSpace(prevChar, c)) {
        std::memcpy(text, nonBreakingSpace, nonBreakingSpaceLength);
        length = nonBreakingSpaceLength;
    }
    prevChar = c;

    // The finished table goes first, then the tags, then the character, so that the output keeps
    // document order.
    if (ConversionResult r = writeTableLeft(); r != ResultOk)
        return r;
    if (!fastPaths || dueTags != 0 || !tagsWritten) {
        if (ConversionResult r = writeDueTags(insideGroup); r != ResultOk)
            return r;
    }
    if (fastPaths && length == 1 && !textGoesIntoCell()) {
        output.put(text[0]);
        return ResultOk;
    }
    return writeText(text, length);
}

ConversionResult MarkupWriter::printCharacter(const char *bytes, std::size_t n, int32_t c,
                                              bool insideGroup) {
    // No repeated-space check is made here; `c` is only recorded for the character that follows.
    prevChar = c;
    if (ConversionResult r = writeTableLeft(); r != ResultOk)
        return r;
    if (!fastPaths || dueTags != 0 || !tagsWritten) {
        if (ConversionResult r = writeDueTags(insideGroup); r != ResultOk)
            return r;
    }
    return writeText(bytes, n);
}

ConversionResult MarkupWriter::writeText(const char *text, std::size_t length) {
    if (textGoesIntoCell()) {
        tableCollector.appendCellText(text, length);
        // Appending can use up the memory budget, so it is checked after each piece.
        return tableCollector.overBudget() ? ResultOutOfMemory : ResultOk;
    }
    output.write(text, length);
    return ResultOk;
}

// Prints one character as printChar would while plainTextAhead() holds.
ConversionResult MarkupWriter::printPlainChar(int c) {
    const int previous = prevChar;
    // Set before the early returns, so a zero or a replaced space also counts as the previous
    // character.
    prevChar = c;
    if (repeatsSpace(previous, c))
        return writeText(nonBreakingSpace, nonBreakingSpaceLength);
    if (c == 0)
        return ResultOk;
    const char byte = static_cast<char>(c);
    if (!textGoesIntoCell()) {
        output.put(byte);
        return ResultOk;
    }
    return writeText(&byte, 1);
}

// Writes a table still being collected when the input ends.
ConversionResult MarkupWriter::finish() {
    if (!tableCollector.isActive())
        return ResultOk;
    tableCollector.writeMarkup(output);
    // Building the markup takes memory too, so the budget is checked afterwards; once it is
    // exhausted, writeMarkup has written nothing.
    return tableCollector.overBudget() ? ResultOutOfMemory : ResultOk;
}

} // namespace vtl
