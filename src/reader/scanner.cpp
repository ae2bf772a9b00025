// The scanner: the main loop over the input's bytes, groups and their saved states, control
// words with their parameters, hexadecimal escapes and binary data.
#include <cstdint>
#include <cstring>
#include <limits>

#include "bit-count.h"
#include "converter.h"
#include "reader/syntax.h"
#include "scan/byte-classes.h"
#include "scan/byte-runs.h"
#include "scan/levels.h"
#include "scan/word-masks.h"
#include "writer/markup-writer.h"

namespace vtl {

namespace {

static_assert(longestKeyword < fastWordLetters, "every keyword is read by the fast path");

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
    writer.attach(outputStream);
    groupDepth = 0;
    scanState = ScanNormal;
    destination = DestNormal;
    skipIfUnknown = false;
    clearEscape();
    inputPos = inputEnd = 0;
    inputAtEnd = readFailed = false;
    pendingNumber = noPendingNumber;

    ConversionResult result = ResultOk;
    try {
        result = decodesText ? run<TextForm::Utf8>() : run<TextForm::Bytes>();
    } catch (...) {
        // Only allocations throw here: a font name, a color, a cell text or a row that memory
        // could not hold.
        result = ResultOutOfMemory;
    }
    writer.flush();
    return result;
}

// A byte at the read position that is neither a group nor a control word nor a line end: an
// escape's digit, or text of the current destination, read with the run it starts where a fast
// path can.
template <TextForm form>
[[gnu::always_inline]] inline ConversionResult RtfConverter::readOtherByte(unsigned char c) {
    if (scanState == ScanHex) {
        ++inputPos;
        return hexDigit(c);
    }
    if (scanState != ScanNormal) {
        ++inputPos;
        return ResultBadScannerState;
    }
    if (fastPaths && destination == DestNormal)
        return readBodyRun<form>();
    if (fastPaths && destination == DestSkip) {
        // The run holds at least this byte, which no skipped run ends at.
        inputPos += skippedSpan(inputBuffer + inputPos, inputEnd - inputPos);
        return ResultOk;
    }
    ++inputPos;
    return handleChar(c);
}

// The form of the text is chosen once, for the whole loop: nothing that runs for every token asks
// it again.
template <TextForm form> ConversionResult RtfConverter::run() {
    for (;;) {
        if (inputPos == inputEnd) {
            // Once a write has failed nothing more can reach the output: the rest of the input
            // is not read for nothing.
            if (writer.failed())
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
                result = scanControlWord<form>();
                break;
            case '{':
                ++inputPos;
                result = pushGroup();
                break;
            case '}':
                ++inputPos;
                result = popGroup<form>();
                break;
            default:
                result = readOtherByte<form>(c);
                break;
            }
        }
        if (result != ResultOk)
            return result;
    }
    if (writer.failed())
        return ResultOutputWriteFailed;
    if (readFailed)
        return ResultInputReadFailed;
    if (ConversionResult r = writer.finish(); r != ResultOk)
        return r;
    return groupDepth > 0 ? ResultUnclosedGroup : ResultOk;
}

bool RtfConverter::fillBuffer() {
    if (inputAtEnd)
        return false;
    takePendingNumber();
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
    hexValue = withEscapeDigit(hexValue, value);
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
    if (decodesText && c >= 0x80)
        return decodeHighByte(static_cast<unsigned>(c));
    return takeChar(c);
}

ConversionResult RtfConverter::pushGroup() {
    if (groupDepth == std::numeric_limits<int32_t>::max() ||
        !savedStates.push(charProps, paraProps, sectProps, docProps, destination, scanState))
        return ResultOutOfMemory;
    scanState = ScanNormal;
    ++groupDepth;
    return ResultOk;
}

// Only the UTF-8 form reads \uc, so only it has counts to restore.
template <TextForm form> ConversionResult RtfConverter::popGroup() {
    if (!savedStates.pop(charProps, paraProps, sectProps, docProps, destination, scanState))
        return ResultUnbalancedClose;
    if (form == TextForm::Utf8 && !savedCounts.empty() && savedCounts.back().depth == groupDepth) {
        // The group that set \uc closes: the count before it is in force again.
        fallbackCount = savedCounts.back().count;
        savedCounts.pop_back();
        memoryBudget.give(sizeof(SavedCount));
    }
    --groupDepth;
    writer.markRecordsReplaced();
    return ResultOk;
}

// Reads the name, sign, digits and delimiter of the word whose first letter is at `start`, at
// most `fastWordLetters + fastWordDigits + 2` bytes, and keeps its number as the last one read.
inline RtfConverter::BufferedWord RtfConverter::readBufferedWord(const unsigned char *start) {
    // A loop rather than one vector compare: the processor predicts where it ends and runs on
    // into the next word instead of waiting for the count.
    std::size_t letters = 0;
    while (letters < fastWordLetters && isWordLetter(start[letters]))
        ++letters;
    const unsigned char *p = start + letters;
    const bool negative = *p == wordSign;
    if (negative)
        ++p;
    int32_t magnitude = 0;
    std::size_t digits = 0;
    while (digits < fastWordDigits && isWordDigit(p[digits])) {
        magnitude = magnitude * 10 + (p[digits] - '0');
        ++digits;
    }
    BufferedWord word{};
    // A longer word or number takes the general path, which saturates.
    if (letters == fastWordLetters || isWordDigit(p[digits]))
        return word;
    word.letters = letters;
    word.hasParam = digits > 0;
    word.param = negative ? -magnitude : magnitude;
    if (word.hasParam) {
        longParam = word.param;
        pendingNumber = noPendingNumber;
    }
    p += digits;
    // A space ends the word and is consumed; any other byte is read next as text.
    if (*p == wordDelimiter)
        ++p;
    word.length = static_cast<std::size_t>(p - start);
    word.fits = true;
    return word;
}

// Acts on the words that follow one another from `pos`, the first letter of a word after its
// backslash, as far as the 64 bytes from `pos` hold them whole. The masks of those bytes give
// every word's bounds at once: where its letters end, its sign and digits, its delimiting space,
// so that no word waits for the length of the one before it. Words in the table are acted on in
// turn; of the others only the place of the last number is kept, read when something needs it.
// One loop over the words, longer than most functions here: the bit sets it walks stay in
// registers from one word to the next, and a call per word would spill them.
template <bool wide, bool text>
[[gnu::always_inline]] inline RtfConverter::WordRun
RtfConverter::actOnWordRunWith(std::size_t &pos, ConversionResult &result) {
    const std::size_t base = pos;
    const unsigned char *const bytes = inputBuffer + base;
    const WordMasks m = [bytes] {
        if constexpr (wide)
            return wordMasksWide(bytes);
        else
            return wordMasks(bytes);
    }();
    const WordBounds bounds = wordBoundsOf(m);
    const uint64_t digits = m.digits;
    const uint64_t numbers = bounds.numbers;
    uint64_t letterEndsLeft = bounds.letterEnds;
    uint64_t endsLeft = bounds.ends;

    // The last number in the words from `from` to `to` is the last one read, unless a word
    // after them has one.
    const auto keepLastNumber = [&](unsigned from, unsigned to) {
        const uint64_t within = numbers & ((uint64_t{1} << to) - 1) & ~((uint64_t{1} << from) - 1);
        if (within != 0)
            pendingNumber = base + highestSetBit(within);
    };

    unsigned start = 0;
    unsigned numbersFrom = 0;
    for (;;) {
        if (endsLeft == 0) {
            keepLastNumber(numbersFrom, start);
            pos = base + start;
            return start == 0 ? WordRunOneWord : WordRunNextWord;
        }
        const unsigned letterEnd = lowestSetBit(letterEndsLeft);
        const unsigned end = lowestSetBit(endsLeft);
        letterEndsLeft &= letterEndsLeft - 1;
        endsLeft &= endsLeft - 1;
        const ControlWord *row = text ? findTextFormWordPadded(bytes + start, letterEnd - start)
                                      : findControlWordPadded(bytes + start, letterEnd - start);
        if (row == nullptr) {
            ignoreUnknownWord();
        } else {
            const unsigned digitsAt =
                letterEnd + static_cast<unsigned>((bounds.signs >> letterEnd) & 1u);
            // The word ends within these bytes, so its digits do too.
            const unsigned count = lowestSetBit(~(digits >> digitsAt));
            int32_t param = 0;
            if (count > 0) {
                param = numberValue(bytes + digitsAt, count, digitsAt != letterEnd);
                longParam = param;
                pendingNumber = noPendingNumber;
            } else {
                keepLastNumber(numbersFrom, start);
            }
            numbersFrom = end;
            pos = base + end;
            inputPos = pos;
            const bool textWord = text && row->kind == KindText;
            result = textWord ? dispatchTextWord(row, param, count > 0)
                              : dispatchRow(row, param, count > 0);
            // A word of the UTF-8 form may read on from the read position itself.
            if (result != ResultOk || scanState != ScanNormal || textWord)
                return WordRunStop;
        }
        if (((bounds.chained >> end) & 1u) == 0) {
            // Text follows, or a control symbol.
            keepLastNumber(numbersFrom, end);
            pos = base + end;
            return ((m.backslashes >> end) & 1u) != 0 ? WordRunBackslash : WordRunText;
        }
        start = end + 1;
    }
}

#if defined(VINTREL_SCAN_AVX2)
template <TextForm form>
RtfConverter::WordRun RtfConverter::actOnWordRunWide(std::size_t &pos, ConversionResult &result) {
    return actOnWordRunWith<true, form == TextForm::Utf8>(pos, result);
}
#endif

template <TextForm form>
inline RtfConverter::WordRun RtfConverter::actOnWordRun(std::size_t &pos,
                                                        ConversionResult &result) {
#if defined(VINTREL_SCAN_AVX2)
    if (wordRunsWide)
        return actOnWordRunWide<form>(pos, result);
#endif
    return actOnWordRunWith<false, form == TextForm::Utf8>(pos, result);
}

void RtfConverter::ensureAhead(std::size_t n) {
    if (inputEnd - inputPos >= n || inputAtEnd)
        return;
    takePendingNumber();
    const std::size_t rest = inputEnd - inputPos;
    std::memmove(inputBuffer, inputBuffer + inputPos, rest);
    inputPos = 0;
    inputEnd = rest;
    while (inputEnd < n) {
        const std::size_t got =
            readBlock(inputBuffer + inputEnd, inputCapacity - inputEnd, inputFile);
        if (got == 0) {
            inputAtEnd = true;
            readFailed = std::ferror(inputFile) != 0;
            return;
        }
        inputEnd += got;
    }
}

// The last number read, when a run of words left only its place.
void RtfConverter::takePendingNumber() {
    if (pendingNumber == noPendingNumber)
        return;
    const unsigned char *const digits = inputBuffer + pendingNumber;
    std::size_t count = 0;
    while (isWordDigit(digits[count]))
        ++count;
    longParam = numberValue(digits, count, digits[-1] == wordSign);
    pendingNumber = noPendingNumber;
}

// A control symbol in the buffer: the one byte is the whole word, and the byte after it is
// text. A complete escape is decoded at once.
inline ConversionResult RtfConverter::actOnBufferedSymbol(std::size_t &pos) {
    const unsigned char *const start = inputBuffer + pos;
    const ControlWord *row = findControlWordPadded(start, 1);
    if (row != nullptr && row->kind == KindSpecial && row->index == SpecialHex &&
        destination != DestSkip) {
        if (const int byte = escapedByte(start + 1); byte >= 0) {
            pos += 1 + escapeDigits;
            inputPos = pos;
            return printEscapedByte(byte);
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
    return destination == DestNormal && writer.plainTextAhead() ? writer.printPlainChar(byte)
                                                                : handleChar(byte);
}

// Body text right after a control word, in the buffer: printed at once, as the main loop would
// on its next turn, since a change of formatting is mostly followed by the text it applies to.
template <TextForm form> inline ConversionResult RtfConverter::printTextAfterWord() {
    // Words that follow an unfinished escape leave it unfinished: the text is its digit.
    if (destination != DestNormal || scanState != ScanNormal)
        return ResultOk;
    switch (inputBuffer[inputPos]) {
    case '\\':
    case '{':
    case '}':
    case '\n':
    case '\r':
        return ResultOk;
    default:
        return readBodyRun<form>();
    }
}

template <TextForm form> ConversionResult RtfConverter::scanControlWord() {
    // Most words lie well inside the buffer: read them there, without a check for its end at
    // every byte, and go straight on to a word that follows at once. A word that may not lie
    // in the buffer, or that is long, takes the general path. Acting on a word reads no input,
    // so the read position stays in `pos` while words follow one another. One function for the
    // whole chain of words: `pos` stays in a register along it, and every word of a document
    // passes through here.
    static_assert(wordWindow >= fastWordLetters + 1 + fastWordDigits + 1,
                  "a word's letters, sign, digits and the byte after them lie in the window");
    static_assert(wordWindow >= sizeof(WordKey), "a lookup loads a whole key");
    if (!fastPaths)
        return scanControlWordSlowly();
    std::size_t pos = inputPos;
    const std::size_t end = inputEnd;
    // The first word is read by itself: a word alone, as running text has them, costs less so
    // than the masks, which pay from the second word of a run on.
    bool firstWord = true;
    while (end - pos >= wordWindow) {
        const unsigned char *const start = inputBuffer + pos;
        if (!firstWord && isWordLetter(start[0]) && end - pos >= wordRunWindow) {
            ConversionResult result = ResultOk;
            switch (actOnWordRun<form>(pos, result)) {
            case WordRunStop:
                return result;
            case WordRunText:
                inputPos = pos;
                return printTextAfterWord<form>();
            case WordRunBackslash:
                ++pos;
                continue;
            case WordRunNextWord:
                continue;
            case WordRunOneWord:
                break;
            }
        }
        if (!isWordLetter(start[0])) {
            if (form == TextForm::Utf8 && start[0] == escapeSymbol) {
                // The escape's byte may start a pair, whose trail the decoding reads on past
                // the buffer: the main loop goes on from wherever it ends.
                const int byte = escapedByte(start + 1);
                if (byte < 0 || destination == DestSkip)
                    break;
                inputPos = pos + 1 + escapeDigits;
                finishEscape();
                return handleChar(byte);
            }
            const ConversionResult result = actOnBufferedSymbol(pos);
            if (result != ResultOk || scanState != ScanNormal)
                return result;
        } else {
            const BufferedWord word = readBufferedWord(start);
            if (!word.fits)
                break;
            pos += word.length;
            const ControlWord *row = form == TextForm::Utf8
                                         ? findTextFormWordPadded(start, word.letters)
                                         : findControlWordPadded(start, word.letters);
            if (form == TextForm::Utf8 && row != nullptr && row->kind == KindText) {
                inputPos = pos;
                return dispatchTextWord(row, word.param, word.hasParam);
            }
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
            return printTextAfterWord<form>();
        }
        ++pos;
        firstWord = false;
    }
    inputPos = pos;
    return scanControlWordSlowly();
}

// Reads a control word a byte at a time, for words near the end of the buffer or beyond it,
// and for the long ones.
ConversionResult RtfConverter::scanControlWordSlowly() {
    int c = readByte();
    if (c < 0)
        return readFailed ? ResultInputReadFailed : ResultEndOfFileInControlWord;
    if (!isWordLetter(c)) {
        // A control symbol: the one byte is the whole word, and the byte after it is text.
        const char symbol[2] = {static_cast<char>(c), '\0'};
        return dispatchControlWord(symbol, 1, 0, false);
    }

    SlowWord word;
    if (ConversionResult r = readWordSlowly(c, word); r != ResultOk)
        return r;
    return dispatchControlWord(word.name, word.length, word.param, word.hasParam);
}

// The rest of a word whose first letter `c` was read: its letters, sign, number and the
// delimiter it consumes, a byte at a time.
ConversionResult RtfConverter::readWordSlowly(int c, SlowWord &word) {
    word.length = readLetters(c, word.name);
    bool negative = false;
    if (c == wordSign) {
        negative = true;
        c = readByte();
        if (c < 0)
            return readFailed ? ResultInputReadFailed : ResultEndOfFileInControlWord;
    }
    word.hasParam = false;
    word.param = 0;
    if (c >= 0 && isWordDigit(c)) {
        word.hasParam = true;
        word.param = readNumber(c, negative);
        longParam = word.param;
        pendingNumber = noPendingNumber;
    }
    if (c < 0) {
        if (readFailed)
            return ResultInputReadFailed;
    } else if (c != wordDelimiter) {
        // The byte that ended the word belongs to the text that follows.
        unreadByte();
    }
    return ResultOk;
}

// Reads the letters from `c` on into `name`, zero-terminated, and returns their number; `c` is
// then the byte after them. A word too long for the name is no word of the table: its length
// is given as the full capacity, which no keyword has.
std::size_t RtfConverter::readLetters(int &c, char (&name)[nameCapacity]) {
    std::size_t length = 0;
    bool tooLong = false;
    while (c >= 0 && isWordLetter(c)) {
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
    NumberValue number;
    while (c >= 0 && isWordDigit(c)) {
        number.addDigit(c);
        c = readByte();
    }
    return number.result(negative);
}

} // namespace vtl
