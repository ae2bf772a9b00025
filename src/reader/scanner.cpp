// The scanner: the main loop over the input's bytes, groups and their saved states, control
// words with their parameters, hexadecimal escapes and binary data.
#include <cstdint>
#include <limits>

#include "byte-scan.h"
#include "converter.h"
#include "writer/output-sink.h"

namespace vtl {

namespace {

bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

/// Letters of a word that the fast path reads, and digits of its parameter: nine digits always
/// fit a 32-bit integer. A word with more of either takes the general path.
constexpr std::size_t fastWordLetters = 16;
constexpr std::size_t fastWordDigits = 9;
static_assert(longestKeyword < fastWordLetters, "every keyword is read by the fast path");
static_assert(fastWordDigits <= std::numeric_limits<int32_t>::digits10);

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

/// A control word of letters read in the buffer; `fits` is false for one that the general path
/// must read.
struct RtfConverter::BufferedWord {
    std::size_t letters;
    std::size_t length; ///< bytes up to the text after the word, its delimiting space included
    int32_t param;
    bool hasParam;
    bool fits;
};

ConversionResult RtfConverter::convert(std::FILE *input, std::FILE *outputStream) {
    inputFile = input;
    output.attach(outputStream);
    groupDepth = 0;
    scanState = ScanNormal;
    destination = DestNormal;
    skipIfUnknown = false;
    clearEscape();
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
                } else if (fastPaths && destination == DestNormal && plainTextAhead()) {
                    result = printPlainRun();
                } else if (fastPaths && destination == DestSkip) {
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
    const int value = hexDigitValue(c);
    if (value < 0)
        return ResultBadHexDigit;
    hexValue = hexValue * 16 + value;
    if (--hexDigitsLeft > 0)
        return ResultOk;
    if (ConversionResult r = handleChar(hexValue); r != ResultOk)
        return r;
    clearEscape();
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

// Reads the name, sign, digits and delimiter of the word whose first letter is at `start`, at
// most `fastWordLetters + fastWordDigits + 2` bytes, and keeps its number as the last one read.
inline RtfConverter::BufferedWord RtfConverter::readBufferedWord(const unsigned char *start) {
    // A loop rather than one vector compare: the processor predicts where it ends and runs on
    // into the next word instead of waiting for the count.
    std::size_t letters = 0;
    while (letters < fastWordLetters && isLetter(start[letters]))
        ++letters;
    const unsigned char *p = start + letters;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    int32_t magnitude = 0;
    std::size_t digits = 0;
    while (digits < fastWordDigits && isDigit(p[digits])) {
        magnitude = magnitude * 10 + (p[digits] - '0');
        ++digits;
    }
    BufferedWord word{};
    // A longer word or number takes the general path, which saturates.
    if (letters == fastWordLetters || isDigit(p[digits]))
        return word;
    word.letters = letters;
    word.hasParam = digits > 0;
    word.param = negative ? -magnitude : magnitude;
    if (word.hasParam)
        longParam = word.param;
    p += digits;
    // A space ends the word and is consumed; any other byte is read next as text.
    if (*p == ' ')
        ++p;
    word.length = static_cast<std::size_t>(p - start);
    word.fits = true;
    return word;
}

// A control symbol in the buffer: the one byte is the whole word, and the byte after it is
// text. A complete escape is decoded at once.
inline ConversionResult RtfConverter::actOnBufferedSymbol(std::size_t &pos) {
    const unsigned char *const start = inputBuffer + pos;
    const ControlWord *row = findControlWordPadded(start, 1);
    if (row != nullptr && row->kind == KindSpecial && row->index == SpecialHex &&
        destination != DestSkip) {
        const int high = hexDigitValue(start[1]);
        const int low = hexDigitValue(start[2]);
        if (high >= 0 && low >= 0) {
            pos += 3;
            inputPos = pos;
            return printEscapedByte(high * 16 + low);
        }
    }
    pos += 1;
    inputPos = pos;
    return dispatchRow(row, 0, false);
}

// What the two digits of an escape would do in the main loop, once the word had started the
// escape.
inline ConversionResult RtfConverter::printEscapedByte(int byte) {
    finishEscape();
    return destination == DestNormal && plainTextAhead() ? printPlainChar(byte) : handleChar(byte);
}

ConversionResult RtfConverter::scanControlWord() {
    // Most words lie well inside the buffer: read them there, without a check for its end at
    // every byte, and go straight on to a word that follows at once. A word that may not lie
    // in the buffer, or that is long, takes the general path. Acting on a word reads no input,
    // so the read position stays in `pos` while words follow one another.
    static_assert(wordWindow >= fastWordLetters + 1 + fastWordDigits + 1,
                  "a word's letters, sign, digits and the byte after them lie in the window");
    static_assert(wordWindow >= sizeof(WordKey), "a lookup loads a whole key");
    if (!fastPaths)
        return scanControlWordSlowly();
    std::size_t pos = inputPos;
    const std::size_t end = inputEnd;
    while (end - pos >= wordWindow) {
        const unsigned char *const start = inputBuffer + pos;
        if (!isLetter(start[0])) {
            const ConversionResult result = actOnBufferedSymbol(pos);
            if (result != ResultOk || scanState != ScanNormal)
                return result;
        } else {
            const BufferedWord word = readBufferedWord(start);
            if (!word.fits)
                break;
            pos += word.length;
            const ControlWord *row = findControlWordPadded(start, word.letters);
            if (row == nullptr) {
                // Most words of a document are not in the table.
                ignoreUnknownWord();
            } else {
                inputPos = pos;
                const ConversionResult result = dispatchRow(row, word.param, word.hasParam);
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
    const std::size_t length = readLetters(c, name);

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
        hasParam = true;
        param = readNumber(c, negative);
        longParam = param;
    }
    if (c < 0) {
        if (readFailed)
            return ResultInputReadFailed;
    } else if (c != ' ') {
        // The byte that ended the word belongs to the text that follows.
        unreadByte();
    }
    return dispatchControlWord(name, length, param, hasParam);
}

// Reads the letters from `c` on into `name`, zero-terminated, and returns their number; `c` is
// then the byte after them. A word too long for the name is no word of the table: its length
// is given as the full capacity, which no keyword has.
std::size_t RtfConverter::readLetters(int &c, char (&name)[nameCapacity]) {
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
    return tooLong ? nameCapacity : length;
}

// Reads the digits from `c` on and returns their value, negated when `negative`; `c` is then
// the byte after them. Every digit is consumed; the value saturates at the limits of a 32-bit
// integer.
int32_t RtfConverter::readNumber(int &c, bool negative) {
    constexpr int64_t saturation = int64_t{1} << 32;
    int64_t value = 0;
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
    return static_cast<int32_t>(value);
}

} // namespace vtl
