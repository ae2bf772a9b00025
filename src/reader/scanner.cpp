// The scanner: the main loop over the input's bytes, groups and their saved states, control
// words with their parameters, hexadecimal escapes and binary data.
#include <cstdint>
#include <limits>
#include <new>

#include "entry/converter.h"

namespace vtl {

namespace {

bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Bytes that the main loop must look at itself when it is not reading binary data; every
// other byte is a character of the current destination.
// clang-format off
constexpr bool structuralByte[256] = {
    /* 0x00 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0,
    /* 0x10 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x20 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x30 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x40 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x50 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    /* 0x60 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x70 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0,
    /* 0x80 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x90 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xA0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xB0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xC0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xD0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xE0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xF0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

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
        if (scanState == ScanNormal) {
            if (destination == DestNormal) {
                if (!recordsChanged && tagsWritten && !tableCollector.isActive())
                    printPlainRun();
            } else if (destination == DestSkip) {
                skipPlainRun();
            }
        }
        const int c = readByte();
        if (c < 0)
            break;
        ConversionResult result = ResultOk;
        if (scanState == ScanBinary) {
            result = handleChar(c);
        } else {
            switch (c) {
            case '\n':
            case '\r':
                break;
            case '\\':
                result = scanControlWord();
                break;
            case '{':
                result = pushGroup();
                break;
            case '}':
                result = popGroup();
                break;
            default:
                if (scanState == ScanNormal)
                    result = handleChar(c);
                else if (scanState == ScanHex)
                    result = hexDigit(c);
                else
                    result = ResultBadScannerState;
                break;
            }
        }
        if (result != ResultOk)
            return result;
    }
    if (readFailed)
        return ResultInputReadFailed;
    if (ConversionResult r = flushTableAtEnd(); r != ResultOk)
        return r;
    return groupDepth > 0 ? ResultUnclosedGroup : ResultOk;
}

int RtfConverter::refill() {
    if (inputAtEnd)
        return -1;
    const std::size_t got = readBlock(inputBuffer, inputCapacity, inputFile);
    if (got == 0) {
        inputAtEnd = true;
        readFailed = std::ferror(inputFile) != 0;
        return -1;
    }
    inputPos = 1;
    inputEnd = got;
    return inputBuffer[0];
}

// Prints a run of plain characters while nothing about them needs more than the bytes
// themselves: the formatting is unchanged since the last character and no table is open.
// This writes exactly what printChar would for each of them.
void RtfConverter::printPlainRun() {
    std::size_t pos = inputPos;
    const std::size_t end = inputEnd;
    int previous = prevChar;
    while (pos < end) {
        const unsigned char c = inputBuffer[pos];
        if (structuralByte[c])
            break;
        ++pos;
        if (c == ' ' && previous == ' ')
            output.write("&nbsp;", 6);
        else if (c != 0)
            output.put(static_cast<char>(c));
        previous = c;
    }
    prevChar = previous;
    inputPos = pos;
}

// Characters of a skipped destination have no effect; pass over them in bulk.
void RtfConverter::skipPlainRun() {
    std::size_t pos = inputPos;
    const std::size_t end = inputEnd;
    while (pos < end && !structuralByte[inputBuffer[pos]])
        ++pos;
    inputPos = pos;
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
    return ResultOk;
}

ConversionResult RtfConverter::pushGroup() {
    if (groupDepth == std::numeric_limits<int32_t>::max())
        return ResultOutOfMemory;
    const SavedState state{charProps, paraProps, sectProps, docProps, destination, scanState};
    if (!savedStates.empty() && savedStates.back().state == state &&
        savedStates.back().depth < std::numeric_limits<uint32_t>::max()) {
        ++savedStates.back().depth;
    } else {
        try {
            savedStates.push_back(SavedRun{state, 1});
        } catch (const std::bad_alloc &) {
            return ResultOutOfMemory;
        }
    }
    scanState = ScanNormal;
    ++groupDepth;
    return ResultOk;
}

ConversionResult RtfConverter::popGroup() {
    if (savedStates.empty())
        return ResultUnbalancedClose;
    SavedRun &top = savedStates.back();
    charProps = top.state.charProps;
    paraProps = top.state.paraProps;
    sectProps = top.state.sectProps;
    docProps = top.state.docProps;
    destination = top.state.destination;
    scanState = top.state.scanState;
    if (--top.depth == 0)
        savedStates.pop_back();
    --groupDepth;
    recordsChanged = true;
    return ResultOk;
}

ConversionResult RtfConverter::scanControlWord() {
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

ConversionResult RtfConverter::flushTableAtEnd() {
    if (!tableCollector.isActive())
        return ResultOk;
    const std::string &markup = tableCollector.takeMarkup();
    if (tableCollector.overBudget())
        return ResultOutOfMemory;
    output.write(markup.data(), markup.size());
    return ResultOk;
}

} // namespace vtl
