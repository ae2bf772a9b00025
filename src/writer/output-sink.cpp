// Character printing and the output sink: where every piece of text goes, into the table cell
// being collected or into the output file.
#include <cstring>

#include "entry/converter.h"

namespace vtl {

namespace {
#if defined(__GLIBC__)
std::size_t writeBlock(const void *from, std::size_t size, std::FILE *file) {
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
        used = 0;
    }
    return !writeFailed;
}

void OutputBuffer::writeThrough(const char *text, std::size_t length) {
    if (writeFailed || file == nullptr)
        return;
    if (writeBlock(text, length, file) != length)
        writeFailed = true;
}

void FormattedText::appendString(const std::string &text) {
    const std::size_t room = formattedCapacity - used;
    const std::size_t limit = text.size() < room ? text.size() : room;
    const void *zero = std::memchr(text.data(), '\0', limit);
    append(text.data(),
           zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - text.data()) : limit);
}

void FormattedText::appendDecimal(int32_t value) {
    char digits[12];
    std::size_t at = sizeof digits;
    // Work in unsigned so that the most negative value has a magnitude too.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--at] = '-';
    append(digits + at, sizeof digits - at);
}

void FormattedText::appendHex6(uint32_t value) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    char digits[8];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = hexDigits[value & 0xFu];
        value >>= 4;
    } while (value != 0);
    while (sizeof digits - at < 6)
        digits[--at] = '0';
    append(digits + at, sizeof digits - at);
}

ConversionResult RtfConverter::printChar(int c) {
    char text[7] = {static_cast<char>(c & 0xFF), '\0'};
    std::size_t length = (c & 0xFF) != 0 ? 1 : 0;
    if (c == ' ' && prevChar == ' ') {
        std::memcpy(text, "&nbsp;", 7);
        length = 6;
    }
    prevChar = c;

    // The text has left the table: the whole table is written, in one piece and uncut, ahead of
    // this character and its tags.
    if (tableCollector.isActive() && paraProps.inTable == 0) {
        const std::string &markup = tableCollector.takeMarkup();
        if (tableCollector.overBudget())
            return ResultOutOfMemory;
        output.write(markup.data(), markup.size());
    }
    if (recordsChanged || !tagsWritten) {
        if (ConversionResult r = emitFormatChanges(); r != ResultOk)
            return r;
    }
    if (length == 1 && !(tableCollector.isActive() && paraProps.inTable != 0)) {
        output.put(text[0]);
    } else if (ConversionResult r = writeText(text, length); r != ResultOk) {
        return r;
    }
    if (recordsChanged)
        return takeSnapshot();
    return ResultOk;
}

ConversionResult RtfConverter::writeText(const char *text, std::size_t length) {
    if (tableCollector.isActive() && paraProps.inTable != 0) {
        tableCollector.appendCellText(text, length);
        return tableCollector.overBudget() ? ResultOutOfMemory : ResultOk;
    }
    output.write(text, length);
    return ResultOk;
}

} // namespace vtl
