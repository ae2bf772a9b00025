// Character printing and the output sink: where every piece of text goes, into the table cell
// being collected or into the output file.
#include <algorithm>
#include <cstring>
#include <string>

#include "scan/byte-classes.h"
#include "scan/byte-runs.h"
#include "writer/decimal-text.h"
#include "writer/output-sink.h"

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
    const char *zero = std::char_traits<char>::find(text.data(), limit, '\0');
    append(text.data(), zero ? static_cast<std::size_t>(zero - text.data()) : limit);
}

void FormattedText::appendDecimal(int32_t value) {
    char digits[decimalCapacity];
    const std::size_t at = formatDecimal(value, digits);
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

ConversionResult RtfConverter::printChar(int c) {
    char text[nonBreakingSpaceLength] = {static_cast<char>(c & 0xFF)};
    std::size_t length = (c & 0xFF) != 0 ? 1 : 0;
    if (repeatsSpace(prevChar, c)) {
        std::memcpy(text, nonBreakingSpace, nonBreakingSpaceLength);
        length = nonBreakingSpaceLength;
    }
    prevChar = c;

    // The text has left the table: the whole table is written, in one piece and uncut, ahead of
    // this character and its tags.
    if (textLeftTable()) {
        tableCollector.writeMarkup(output);
        if (tableCollector.overBudget())
            return ResultOutOfMemory;
    }
    if (!fastPaths || recordsChanged || !tagsWritten) {
        if (ConversionResult r = emitFormatChanges(); r != ResultOk)
            return r;
    }
    if (fastPaths && length == 1 && !textGoesIntoCell()) {
        output.put(text[0]);
    } else if (ConversionResult r = writeText(text, length); r != ResultOk) {
        return r;
    }
    if (!fastPaths || recordsChanged)
        return takeSnapshot();
    return ResultOk;
}

ConversionResult RtfConverter::writeText(const char *text, std::size_t length) {
    if (textGoesIntoCell()) {
        tableCollector.appendCellText(text, length);
        return tableCollector.overBudget() ? ResultOutOfMemory : ResultOk;
    }
    output.write(text, length);
    return ResultOk;
}

// Prints the body text from the read position on, whose first byte is one that printChar
// would print: first what printChar does around that character's bytes when the formatting or
// the table may have changed (the finished table, the tags, the snapshot), then the characters
// as a plain run, which starts with that byte. Tags written before the character's bytes and
// the snapshot taken after them are the same as here, since writing bytes changes no record.
ConversionResult RtfConverter::printBodyRun() {
    if (recordsChanged || !tagsWritten || textLeftTable()) {
        if (textLeftTable()) {
            tableCollector.writeMarkup(output);
            if (tableCollector.overBudget())
                return ResultOutOfMemory;
        }
        // Records that changed back to the snapshot's values give a walk that writes nothing.
        if (ConversionResult r = emitFormatChanges(); r != ResultOk)
            return r;
        takeSnapshot();
    }
    return printPlainRun();
}

// Prints the plain characters from the read position on, up to the next byte the main loop
// must see itself (or the end of the buffer), while nothing about them needs more than their
// bytes. Writes exactly what printChar would for each: the byte, "&nbsp;" for a space after a
// space, nothing for a zero byte; line ends are dropped without counting as characters. A
// complete \' escape is read here too, as its byte is printed the same way.
ConversionResult RtfConverter::printPlainRun() {
    std::size_t pos = inputPos;
    const std::size_t end = inputEnd;
    int previous = prevChar;
    // plainTextAhead() holds: an open table is one whose cell the text goes into.
    const bool intoCell = tableCollector.isActive();
    while (pos < end) {
        std::size_t span = 0;
        if (intoCell) {
            span = plainSpan(inputBuffer + pos, end - pos, previous);
            if (span > 0)
                tableCollector.appendCellText(reinterpret_cast<const char *>(inputBuffer + pos),
                                              span);
        } else {
            // Copied straight into the output block, as far as it has room.
            if (output.room() < minimumRoom)
                output.flush();
            const std::size_t limit = std::min(end - pos, output.room());
            span = copyPlainSpan(output.cursor(), inputBuffer + pos, limit, previous);
            output.advance(span);
            if (span == limit && pos + span < end) {
                pos += span;
                previous = inputBuffer[pos - 1];
                continue;
            }
        }
        if (span > 0) {
            pos += span;
            previous = inputBuffer[pos - 1];
            if (pos == end)
                break;
        }
        const unsigned char c = inputBuffer[pos];
        if (c == '\\') {
            // A complete \' escape prints its byte as the main loop would after reading it, and
            // the run goes on after it; any other control word ends the run.
            if (end - pos < 4 || inputBuffer[pos + 1] != '\'')
                break;
            const int high = hexDigitValue(inputBuffer[pos + 2]);
            const int low = hexDigitValue(inputBuffer[pos + 3]);
            if (high < 0 || low < 0)
                break;
            // What printEscapedByte does in the text that plainTextAhead() allows here.
            finishEscape();
            const int byte = high * 16 + low;
            if (!intoCell && byte != 0 && !repeatsSpace(previous, byte)) {
                // Printed as itself, as printPlainChar would.
                output.put(static_cast<char>(byte));
                previous = byte;
                pos += 4;
                continue;
            }
            prevChar = previous;
            if (ConversionResult r = printPlainChar(byte); r != ResultOk) {
                inputPos = pos;
                return r;
            }
            previous = prevChar;
            pos += 4;
            continue;
        }
        if (c == ' ') {
            // A space that the span stopped at follows a space.
            if (intoCell)
                tableCollector.appendCellText(nonBreakingSpace, nonBreakingSpaceLength);
            else
                output.write(nonBreakingSpace, nonBreakingSpaceLength);
            previous = ' ';
        } else if (c == 0) {
            previous = 0;
        } else if (c != '\n' && c != '\r') {
            break;
        }
        ++pos;
    }
    prevChar = previous;
    inputPos = pos;
    return intoCell && tableCollector.overBudget() ? ResultOutOfMemory : ResultOk;
}

// Prints one character as printChar would while plainTextAhead() holds.
ConversionResult RtfConverter::printPlainChar(int c) {
    const int previous = prevChar;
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
ConversionResult RtfConverter::flushTableAtEnd() {
    if (!tableCollector.isActive())
        return ResultOk;
    tableCollector.writeMarkup(output);
    return tableCollector.overBudget() ? ResultOutOfMemory : ResultOk;
}

} // namespace vtl
