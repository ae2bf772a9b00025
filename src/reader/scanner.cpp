// The scanner: the main loop over the input's bytes, groups and their saved states, control
// words with their parameters, hexadecimal escapes and binary data.
#include <cstdint>
#include <limits>

#include "converter.h"
#include "reader/byte-scan.h"
#include "writer/output-sink.h"

namespace vtl {

namespace {

bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit, -1 for any other byte.
int hexDigitValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

#if defined(__GLIBC__)
std::size_t readBlock(void *into, std::size_t size, std::FILE *file) {
    return fread_unlocked(into, 1, size, file);
}
#else
std::size_t readBlock(void *into, std::size_t size, std::FILE *file) {
    return std::fread(into, 1, size, file);
}
#endif

} // namespace

ConversionResult RtfConverter::convert(std::FILE *input, std::FILE *outputStream) {
    inputFile = input;
    outputFile = outputStream;
    output.attach(outputStream);
    groupDepth = 0;
    scanState = ScanNormal;
    destination = DestNormal;
    skipIfUnknown = false;
    hexValue = 0;
    hexDigitsLeft = 2;
    inputPos = inputEnd = 0;
    inputAtEnd = readFailed = false;

    ConversionResult result = ResultOk;
    try {
        result = run();
    } catch (...) {
        // Only allocations throw here: a font name, a color, a cell text or a row that memory
        // could not hold.
        result = ResultOutOfMemory;
    }
    output.flush();
    return result;
}

ConversionResult RtfConverter::run() {
    for (;;) {
        if (inputPos == inputEnd) {
            // Once a write has failed nothing more can reach the output: the rest of the input
            // is not read for nothing.
            if (output.failed())
                return ResultOutputWriteFailed;
            if (!fillBuffer())
                break;
        }
        const unsigned char c = inputBuffer[inputPos];
        ConversionResult result = ResultOk;
        if (scanState == ScanBinary) {
            ++inputPos;
            result = handleChar(c);
        } else {
            switch (c) {
            case '\n':
            case '\r':
                ++inputPos;
                break;
            case '\\':
                ++inputPos;
                result = scanControlWord();
                break;
            case '{':
                ++inputPos;
                result = pushGroup();
                break;
            case '}':
                ++inputPos;
                result = popGroup();
                break;
            default:
                if (scanState == ScanHex) {
                    ++inputPos;
                    result = hexDigit(c);
                } else if (scanState != ScanNormal) {
                    ++inputPos;
                    result = ResultBadScannerState;
                } else if (destination == DestNormal && plainTextAhead()) {
                    result = printPlainRun();
                } else if (destination == DestSkip) {
                    // The run holds at least this byte, which no skipped run ends at.
                    inputPos += skippedSpan(inputBuffer + inputPos, inputEnd - inputPos);
                } else {
                    ++inputPos;
                    result = handleChar(c);
                }
                break;
            }
        }
        if (result != ResultOk)
            return result;
    }
    if (output.failed())
        return ResultOutputWriteFailed;
    if (readFailed)
        return ResultInputReadFailed;
    if (ConversionResult r = flushTableAtEnd(); r != ResultOk)
        return r;
    return groupDepth > 0 ? ResultUnclosedGroup : ResultOk;
}

bool RtfConverter::fillBuffer() {
    if (inputAtEnd)
        return false;
    const std::size_t got = readBlock(inputBuffer, inputCapacity, inputFile);
    if (got == 0) {
        inputAtEnd = true;
        readFailed = std::ferror(inputFile) != 0;
        return false;
    }
    inputPos = 0;
    inputEnd = got;
    return true;
}

ConversionResult RtfConverter::hexDigit(int c) {
    int value = 0;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'z') {
        if (c > 'f')
            return ResultBadHexDigit;
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    } else {
        return ResultBadHexDigit;
    }
    hexValue = hexValue * 16 + value;
    if (--hexDigitsLeft > 0)
        return ResultOk;
    if (ConversionResult r = handleChar(hexValue); r != ResultOk)
        return r;
    hexValue = 0;
    hexDigitsLeft = 2;
    scanState = ScanNormal;
    return ResultOk;
}

ConversionResult RtfConverter::handleChar(int c) {
    if (scanState == ScanBinary) {
        if (--binCount <= 0)
            scanState = ScanNormal;
    }
    switch (destination) {
    case DestNormal:
        return printChar(c);
    case DestFontTable:
        if (c == ';')
            fontTable.commitEntry();
        else
            fontTable.appendNameChar(c);
        break;
    case DestColorTable:
        if (c == ';')
            colorTable.commitColor();
        break;
    default:
        break;
    }
    // The tables take their memory from the budget: a character they had no room for ends the
    // conversion.
    return memoryBudget.exhausted() ? ResultOutOfMemory : ResultOk;
}

ConversionResult RtfConverter::pushGroup() {
    if (groupDepth == std::numeric_limits<int32_t>::max() ||
        !savedStates.push(charProps, paraProps, sectProps, docProps, destination, scanState))
        return ResultOutOfMemory;
    scanState = ScanNormal;
    ++groupDepth;
    return ResultOk;
}

ConversionResult RtfConverter::popGroup() {
    if (!savedStates.pop(charProps, paraProps, sectProps, docProps, destination, scanState))
        return ResultUnbalancedClose;
    --groupDepth;
    recordsChanged = true;
    return ResultOk;
}

ConversionResult RtfConverter::scanControlWord() {
    // Most words lie well inside the buffer: read them there, without a check for its end at
    // every byte, and go straight on to a word that follows at once. A word that may not lie
    // in the buffer, or that is long, takes the general path. Acting on a word reads no input,
    // so the read position stays in `pos` while words follow one another.
    std::size_t pos = inputPos;
    const std::size_t end = inputEnd;
    while (end - pos >= wordWindow) {
        const unsigned char *const start = inputBuffer + pos;
        // A loop rather than one vector compare: the processor predicts where it ends and
        // runs on into the next word instead of waiting for the count.
        std::size_t letters = 0;
        while (letters < 16 && isLetter(start[letters]))
            ++letters;
        if (letters == 0) {
            // A control symbol: the one byte is the whole word, and the byte after it is text.
            const ControlWord *row = findControlWordPadded(start, 1);
            ConversionResult result;
            if (row != nullptr && row->kind == KindSpecial && row->index == SpecialHex &&
                destination != DestSkip && hexDigitValue(start[1]) >= 0 &&
                hexDigitValue(start[2]) >= 0) {
                // A complete escape: what the two digits would do in the main loop, once the
                // word had started the escape.
                skipIfUnknown = false;
                scanState = ScanNormal;
                hexValue = 0;
                hexDigitsLeft = 2;
                pos += 3;
                inputPos = pos;
                const int byte = hexDigitValue(start[1]) * 16 + hexDigitValue(start[2]);
                result = destination == DestNormal && plainTextAhead() ? printPlainChar(byte)
                                                                       : handleChar(byte);
            } else {
                pos += 1;
                inputPos = pos;
                result = dispatchRow(row, 0, false);
            }
            if (result != ResultOk || scanState != ScanNormal)
                return result;
        } else {
            const unsigned char *p = start + letters;
            const bool negative = *p == '-';
            if (negative)
                ++p;
            int32_t magnitude = 0;
            std::size_t digits = 0;
            while (digits < 9 && isDigit(p[digits])) {
                magnitude = magnitude * 10 + (p[digits] - '0');
                ++digits;
            }
            // Up to nine digits always fit; a longer word or number takes the general path,
            // which saturates.
            if (letters == 16 || isDigit(p[digits]))
                break;
            const bool hasParam = digits > 0;
            const int32_t param = negative ? -magnitude : magnitude;
            if (hasParam)
                longParam = param;
            p += digits;
            // A space ends the word and is consumed; any other byte is read next as text.
            if (*p == ' ')
                ++p;
            pos = static_cast<std::size_t>(p - inputBuffer);
            const ControlWord *row = findControlWordPadded(start, letters);
            if (row == nullptr) {
                // Most words of a document are not in the table; what dispatchRow does for them.
                if (skipIfUnknown)
                    destination = DestSkip;
                skipIfUnknown = false;
            } else {
                inputPos = pos;
                const ConversionResult result = dispatchRow(row, param, hasParam);
                if (result != ResultOk || scanState != ScanNormal)
                    return result;
            }
        }
        // The window ensures `pos` is still inside the buffer.
        if (inputBuffer[pos] != '\\') {
            inputPos = pos;
            return ResultOk;
        }
        ++pos;
    }
    inputPos = pos;
    return scanControlWordSlowly();
}

// Reads a control word a byte at a time, for words near the end of the buffer or beyond it,
// and for the long ones.
ConversionResult RtfConverter::scanControlWordSlowly() {
    const auto endInWord = [this] {
        return readFailed ? ResultInputReadFailed : ResultEndOfFileInControlWord;
    };
    int c = readByte();
    if (c < 0)
        return endInWord();
    if (!isLetter(c)) {
        // A control symbol: the one byte is the whole word, and the byte after it is text.
        const char symbol[2] = {static_cast<char>(c), '\0'};
        return dispatchControlWord(symbol, 1, 0, false);
    }

    char name[nameCapacity];
    std::size_t length = 0;
    bool tooLong = false;
    while (c >= 0 && isLetter(c)) {
        if (length < nameCapacity - 1)
            name[length++] = static_cast<char>(c);
        else
            tooLong = true;
        c = readByte();
    }
    name[length] = '\0';

    bool negative = false;
    if (c == '-') {
        negative = true;
        c = readByte();
        if (c < 0)
            return endInWord();
    }
    bool hasParam = false;
    int32_t param = 0;
    if (c >= 0 && isDigit(c)) {
        // Every digit is consumed; the value saturates at the limits of a 32-bit integer.
        constexpr int64_t saturation = int64_t{1} << 32;
        int64_t value = 0;
        hasParam = true;
        while (c >= 0 && isDigit(c)) {
            if (value < saturation)
                value = value * 10 + (c - '0');
            c = readByte();
        }
        if (negative)
            value = -value;
        if (value > std::numeric_limits<int32_t>::max())
            value = std::numeric_limits<int32_t>::max();
        if (value < std::numeric_limits<int32_t>::min())
            value = std::numeric_limits<int32_t>::min();
        param = static_cast<int32_t>(value);
        longParam = param;
    }
    if (c < 0) {
        if (readFailed)
            return ResultInputReadFailed;
    } else if (c != ' ') {
        // The byte that ended the word belongs to the text that follows.
        unreadByte();
    }
    // A word too long for the buffer is no word of the table: it is passed on at full capacity,
    // a length no keyword has.
    return dispatchControlWord(name, tooLong ? nameCapacity : length, param, hasParam);
}

} // namespace vtl
