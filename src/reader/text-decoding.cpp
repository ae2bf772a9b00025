// The text of the UTF-8 form: the document's bytes decoded by the code page in force (the
// document's, or the current font's charset), the pairs of double-byte pages, the characters
// of \u with their fallback skipped, and the words that only this form reads. The byte form
// never comes here.
#include <cstring>

#include "converter.h"
#include "reader/syntax.h"
#include "scan/byte-classes.h"

namespace vtl {

namespace {

constexpr uint32_t highSurrogates = 0xD800;
constexpr uint32_t lowSurrogates = 0xDC00;
constexpr uint32_t surrogatesEnd = 0xE000;

bool isHighSurrogate(uint32_t unit) { return unit >= highSurrogates && unit < lowSurrogates; }
bool isLowSurrogate(uint32_t unit) { return unit >= lowSurrogates && unit < surrogatesEnd; }
bool isLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }

} // namespace

ConversionResult RtfConverter::takeCharacter(uint32_t c) {
    if (c < 0x80)
        return takeChar(static_cast<int>(c));
    char bytes[utf8Longest];
    const std::size_t length = encodeUtf8(c, bytes);
    switch (destination) {
    case DestNormal:
        return writer.printCharacter(bytes, length, static_cast<int32_t>(c), insideGroup());
    case DestFontTable:
        for (std::size_t i = 0; i < length; ++i)
            fontTable.appendNameChar(static_cast<unsigned char>(bytes[i]));
        return memoryBudget.exhausted() ? ResultOutOfMemory : ResultOk;
    default:
        return ResultOk;
    }
}

namespace {

// The page of a font's charset, else the document's.
const CodePage &pageOf(int32_t charset, const CodePage &document) {
    if (charset >= 0) {
        if (const CodePage *page = findCodePage(charsetCodePage(charset)))
            return *page;
    }
    return document;
}

} // namespace

const CodePage &RtfConverter::pageInForce() {
    // A font's name is in the font's own charset.
    if (destination == DestFontTable)
        return pageOf(fontTable.pendingCharset(), *documentPage);
    // The current font's page, kept while the font, the font table and the document's page
    // stay as they were: every run of text asks.
    if (charProps.fontNumber != charsetFont || fontTable.entryCount() != charsetEntries ||
        documentPage != fontPageDocument) {
        charsetFont = charProps.fontNumber;
        charsetEntries = fontTable.entryCount();
        fontPageDocument = documentPage;
        fontPage = &pageOf(fontTable.entryOf(charsetFont).charset, *documentPage);
    }
    return *fontPage;
}

ConversionResult RtfConverter::decodeHighByte(unsigned byte) {
    const CodePage &page = pageInForce();
    if (!page.isLead(byte))
        return takeCharacter(page.highHalf[byte - 0x80]);
    // Data of \bin holds no pairs.
    if (scanState == ScanBinary)
        return takeCharacter(replacementCharacter);
    const Ahead trail = byteAhead();
    // What follows fails the conversion: the lead byte is never written.
    if (trail.fails)
        return ResultOk;
    if (trail.value >= 0) {
        const uint32_t c = page.pair(byte, static_cast<unsigned>(trail.value));
        if (c != replacementCharacter) {
            inputPos += trail.length;
            if (trail.length > 1)
                skipIfUnknown = false;
            return takeCharacter(c);
        }
    }
    // Not its trail: the byte after it is read as it stands.
    return takeCharacter(replacementCharacter);
}

void RtfConverter::skipLineEnds() {
    for (;;) {
        ensureAhead(1);
        if (inputPos == inputEnd || !isLineEnd(inputBuffer[inputPos]))
            return;
        ++inputPos;
    }
}

bool RtfConverter::failsAhead() {
    ensureAhead(4);
    const std::size_t left = inputEnd - inputPos;
    if (left == 0)
        return false;
    const unsigned char *const at = inputBuffer + inputPos;
    if (at[0] == '}')
        return groupDepth == 0;
    if (at[0] != '\\')
        return false;
    if (left == 1)
        return true;
    if (at[1] != escapeSymbol)
        return false;
    // An escape whose digits are no hexadecimal digits; a line end between them is dropped.
    for (std::size_t i = 2; i < 4 && i < left; ++i) {
        if (isLineEnd(at[i]))
            return false;
        if (hexDigitValue(at[i]) < 0)
            return true;
    }
    return false;
}

RtfConverter::Ahead RtfConverter::byteAhead() {
    skipLineEnds();
    if (failsAhead())
        return Ahead{-1, 0, true};
    const std::size_t left = inputEnd - inputPos;
    if (left == 0)
        return Ahead{-1, 0, false};
    const unsigned char *const at = inputBuffer + inputPos;
    if (at[0] == '{' || at[0] == '}')
        return Ahead{-1, 0, false};
    if (at[0] != '\\')
        return Ahead{at[0], 1, false};
    if (left >= 2 + escapeDigits && at[1] == escapeSymbol) {
        if (const int byte = escapedByte(at + 2); byte >= 0)
            return Ahead{byte, 2 + escapeDigits, false};
    }
    return Ahead{-1, 0, false};
}

RtfConverter::Ahead RtfConverter::unicodeAhead() {
    skipLineEnds();
    if (failsAhead())
        return Ahead{-1, 0, true};
    // \u, an optional sign, digits and the space that ends the word.
    constexpr std::size_t longest = 2 + 1 + 10 + 1;
    ensureAhead(longest + 1);
    const std::size_t left = inputEnd - inputPos;
    const unsigned char *const at = inputBuffer + inputPos;
    if (left < 3 || at[0] != '\\' || at[1] != 'u')
        return Ahead{-1, 0, false};
    std::size_t i = 2;
    const bool negative = at[i] == wordSign;
    if (negative)
        ++i;
    NumberValue number;
    std::size_t digits = 0;
    while (i < left && digits <= 10 && isWordDigit(at[i])) {
        number.addDigit(at[i]);
        ++i;
        ++digits;
    }
    if (digits == 0 || digits > 10 || (i < left && isWordDigit(at[i])))
        return Ahead{-1, 0, false};
    const int32_t value = number.result(negative);
    if (!isLowSurrogate(static_cast<uint16_t>(value)))
        return Ahead{-1, 0, false};
    longParam = value;
    pendingNumber = noPendingNumber;
    if (i < left && at[i] == wordDelimiter)
        ++i;
    return Ahead{static_cast<uint16_t>(value), i, false};
}

ConversionResult RtfConverter::dispatchTextWord(const ControlWord *row, int32_t param,
                                                bool hasParam) {
    // After \* these words make their group a skipped destination, as in the byte form; in a
    // skipped destination they do nothing.
    if (skipIfUnknown || destination == DestSkip) {
        ignoreUnknownWord();
        return ResultOk;
    }
    const bool needsNumber = row->index == TextUnicode || row->index == TextDocumentPage;
    if (needsNumber && !hasParam && !row->passDefault)
        return ResultOk;
    const int32_t value = (row->passDefault || !hasParam) ? row->defaultValue : param;
    switch (row->index) {
    case TextUnicode:
        return unicodeCharacter(value);
    case TextFallbackCount:
        if (savedCounts.empty() || savedCounts.back().depth != groupDepth) {
            if (!memoryBudget.take(sizeof(SavedCount)))
                return ResultOutOfMemory;
            savedCounts.push_back(SavedCount{groupDepth, fallbackCount});
        }
        fallbackCount = value < 0 ? 0 : value;
        return ResultOk;
    case TextDocumentPage:
        // A page this library does not have leaves the one in force.
        if (const CodePage *page = findCodePage(value))
            documentPage = page;
        return ResultOk;
    case TextFontCharset:
        fontTable.setCharset(value);
        return ResultOk;
    default:
        return ResultBadTableEntry;
    }
}

ConversionResult RtfConverter::unicodeCharacter(int32_t param) {
    const uint32_t unit = static_cast<uint16_t>(param);
    if (!isHighSurrogate(unit)) {
        const uint32_t c = isLowSurrogate(unit) ? replacementCharacter : unit;
        if (ConversionResult r = takeCharacter(c); r != ResultOk)
            return r;
        return skipFallback();
    }
    // A high surrogate joins the low one of the next \u, after its own fallback.
    if (ConversionResult r = skipFallback(); r != ResultOk)
        return r;
    const Ahead low = unicodeAhead();
    if (low.fails)
        return ResultOk;
    if (low.value < 0)
        return takeCharacter(replacementCharacter);
    inputPos += low.length;
    const uint32_t c = 0x10000 + ((unit - highSurrogates) << 10) +
                       (static_cast<uint32_t>(low.value) - lowSurrogates);
    if (ConversionResult r = takeCharacter(c); r != ResultOk)
        return r;
    return skipFallback();
}

// Each unit of the fallback is a byte of text, an escape or a control word; a brace ends it. A
// word of the fallback that stands for a character is dropped with it, any other acts.
ConversionResult RtfConverter::skipFallback() {
    // While an escape is pending the bytes that follow are its digits, as in the byte form:
    // nothing is skipped.
    if (scanState == ScanHex)
        return ResultOk;
    for (int32_t left = fallbackCount; left > 0;) {
        const int c = readByte();
        if (c < 0)
            return ResultOk;
        if (scanState == ScanBinary) {
            if (--binCount <= 0)
                scanState = ScanNormal;
            --left;
            continue;
        }
        switch (c) {
        case '\n':
        case '\r':
            continue;
        case '{':
        case '}':
            unreadByte();
            return ResultOk;
        case '\\':
            if (ConversionResult r = skipFallbackWord(); r != ResultOk)
                return r;
            // An escape that a brace or a backslash cut off is left to the main loop.
            if (scanState == ScanHex)
                return ResultOk;
            break;
        default:
            break;
        }
        --left;
    }
    return ResultOk;
}

ConversionResult RtfConverter::skipFallbackWord() {
    int c = readByte();
    if (c < 0)
        return readFailed ? ResultInputReadFailed : ResultEndOfFileInControlWord;
    if (!isWordLetter(c)) {
        if (c == escapeSymbol && destination != DestSkip) {
            // The digits as the main loop reads them: a line end is dropped, and a brace or a
            // backslash is read by the main loop with the escape still pending, as in the byte
            // form, which ends the fallback. In a skipped destination (a word of the fallback may
            // make one) the symbol starts no escape, as in the byte form.
            skipIfUnknown = false;
            startEscape();
            while (hexDigitsLeft > 0) {
                const int d = readByte();
                if (d < 0)
                    return ResultOk;
                if (isLineEnd(static_cast<unsigned char>(d)))
                    continue;
                if (d == '{' || d == '}' || d == '\\') {
                    unreadByte();
                    return ResultOk;
                }
                const int value = hexDigitValue(d);
                if (value < 0)
                    return ResultBadHexDigit;
                hexValue = withEscapeDigit(hexValue, value);
                --hexDigitsLeft;
            }
            finishEscape();
            return ResultOk;
        }
        const char symbol[2] = {static_cast<char>(c), '\0'};
        const ControlWord *row = findControlWord(symbol, 1);
        if (row != nullptr && (row->kind == KindChar || (row->kind == KindSpecial &&
                                                         row->index == SpecialNonBreakingSpace))) {
            skipIfUnknown = false;
            return ResultOk;
        }
        return dispatchRow(row, 0, false);
    }
    SlowWord word;
    if (ConversionResult r = readWordSlowly(c, word); r != ResultOk)
        return r;
    const int32_t param = word.param;
    const bool hasParam = word.hasParam;
    const ControlWord *row = findControlWord(word.name, word.length);
    if (row == nullptr) {
        const ControlWord *text = findTextWord(word.name, word.length);
        // A \u of the fallback is a character of it; after \* it makes the group a skipped
        // destination, as everywhere.
        if (text != nullptr && text->index == TextUnicode) {
            ignoreUnknownWord();
            return ResultOk;
        }
        if (text != nullptr)
            return dispatchTextWord(text, param, hasParam);
        ignoreUnknownWord();
        return ResultOk;
    }
    if (row->kind == KindChar) {
        skipIfUnknown = false;
        return ResultOk;
    }
    return dispatchRow(row, param, hasParam);
}

void RtfConverter::encodeHighHalf(const CodePage &page) {
    for (unsigned byte = 0; byte < 128; ++byte) {
        char bytes[utf8Longest];
        const std::size_t length = encodeUtf8(page.highHalf[byte], bytes);
        EncodedByte &encoded = encodedHigh[byte];
        std::memcpy(encoded.bytes, bytes, sizeof encoded.bytes);
        encoded.length = static_cast<uint8_t>(length);
    }
    encodedLatin = page.leadRows == nullptr;
    for (unsigned byte = 0xA0; byte < 0x100; ++byte)
        encodedLatin = encodedLatin && page.highHalf[byte - 0x80] == byte;
    encodedPage = &page;
}

} // namespace vtl
