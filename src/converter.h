// RtfConverter: everything one conversion needs, created for a call and destroyed before it
// returns. Its member functions live in the files of the pieces they serve.
#ifndef VINTREL_CONVERTER_H
#define VINTREL_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common.h"
#include "format/properties.h"
#include "format/records.h"
#include "memory-budget.h"
#include "reader/control-words.h"
#include "reader/group-stack.h"
#include "reader/syntax.h"
#include "scan/vector.h"
#include "tables/color-table.h"
#include "tables/font-table.h"
#include "text/code-pages.h"
#include "writer/markup-writer.h"

namespace vtl {

/// Font size of plain text, in half-points.
constexpr int32_t initialFontSize = 24;

/// What the markup holds as the document's text: its bytes as they stand, or the characters
/// they and the \u words stand for, in UTF-8.
enum class TextForm : uint8_t { Bytes, Utf8 };

/// The tests' way in to the converter's internals; defined by the tests alone.
struct ConverterProbe;

class RtfConverter {
public:
    explicit RtfConverter(TextForm form = TextForm::Bytes);
    ~RtfConverter();
    RtfConverter(const RtfConverter &) = delete;
    RtfConverter &operator=(const RtfConverter &) = delete;

    /// Converts the whole of `input` into `output`. Everything converted is in `output` when
    /// this returns, whatever the result; never throws.
    ConversionResult convert(std::FILE *input, std::FILE *output);
    /// True when a write to the output file failed during `convert`.
    bool outputWriteFailed() const { return writer.failed(); }

private:
    friend struct ConverterProbe;

    // Reader: scanner and group stack.
    ConversionResult handleChar(int c);
    ConversionResult pushGroup();
    template <TextForm form> ConversionResult popGroup();
    template <TextForm form> ConversionResult scanControlWord();

    // Reader: control words.
    ConversionResult dispatchControlWord(const char *name, std::size_t length, int32_t param,
                                         bool hasParam);
    /// Acts on a control word whose row has been looked up (null: not in the table).
    ConversionResult dispatchRow(const ControlWord *row, int32_t param, bool hasParam);
    /// A word missing from the table is ignored, unless \* announced it: then the rest of its
    /// group is an optional destination this reader does not know.
    void ignoreUnknownWord() {
        if (skipIfUnknown)
            destination = DestSkip;
        skipIfUnknown = false;
    }
    ConversionResult changeDestination(int32_t index);
    ConversionResult applySpecial(int32_t index, int32_t value);
    /// \bin: the next `longParam` bytes are data.
    void startBinary();
    /// \': the next two digits are an escaped byte.
    void startEscape();

    // Reader: the text of the UTF-8 form (reader/text-decoding.cpp).
    /// What handleChar does with a character once any data byte is counted.
    ConversionResult takeChar(int c);
    /// A byte from 0x80 (read or escaped; the read position is after it), by the code page in
    /// force, with its trail byte when it starts a pair.
    ConversionResult decodeHighByte(unsigned byte);
    /// A character of the document, as its UTF-8 bytes where it goes.
    ConversionResult takeCharacter(uint32_t c);
    ConversionResult dispatchTextWord(const ControlWord *row, int32_t param, bool hasParam);
    ConversionResult unicodeCharacter(int32_t unit);
    /// Skips the fallback of a \u: the units that \uc counts, up to a brace.
    ConversionResult skipFallback();
    ConversionResult skipFallbackWord();
    /// The code page that the next byte of text is decoded by.
    const CodePage &pageInForce();
    /// Consumes the line ends at the read position, which the scanner drops.
    void skipLineEnds();
    /// What follows a lead byte or a high surrogate at the read position.
    struct Ahead {
        int value;          ///< the byte of text or escape, or the \u unit; -1 for none
        std::size_t length; ///< its bytes in the input
        bool fails;         ///< the next token ends the conversion with a failure
    };
    Ahead byteAhead();
    Ahead unicodeAhead();
    /// True when the token at the read position ends the conversion with a failure.
    bool failsAhead();

    // Reader: formatting records.
    ConversionResult applyProperty(int32_t index, int32_t value);
    ConversionResult applySpecialProperty(int32_t index, int32_t value);

private:
    // Reader: the scanner (reader/scanner.cpp).
    template <TextForm form> ConversionResult run();
    ConversionResult hexDigit(int c);
    template <TextForm form> ConversionResult readOtherByte(unsigned char c);
    template <TextForm form> ConversionResult printTextAfterWord();
    struct BufferedWord;
    BufferedWord readBufferedWord(const unsigned char *start);
    ConversionResult actOnBufferedSymbol(std::size_t &pos);
    /// Where a run of words read at once left the reader.
    enum WordRun {
        WordRunStop,      ///< a word's action ended the run: its result is handed on
        WordRunText,      ///< text follows the last word
        WordRunBackslash, ///< a backslash follows, of a symbol or a word read next
        WordRunNextWord,  ///< the read position is at the first letter of a word read next
        WordRunOneWord,   ///< the word at the read position is read by itself
    };
    template <TextForm form> WordRun actOnWordRun(std::size_t &pos, ConversionResult &result);
    /// With `text`, the words of the UTF-8 form are read too.
    template <bool wide, bool text>
    WordRun actOnWordRunWith(std::size_t &pos, ConversionResult &result);
#if defined(VINTREL_SCAN_AVX2)
    /// actOnWordRun with AVX2 masks and BMI bit operations, where the processor has them.
    template <TextForm form>
    __attribute__((target("avx2,bmi,bmi2"))) WordRun actOnWordRunWide(std::size_t &pos,
                                                                      ConversionResult &result);
#endif
    /// Reads the number whose place a run of words kept, if any, as the last one read.
    void takePendingNumber();
    ConversionResult printEscapedByte(int byte);
    ConversionResult scanControlWordSlowly();
    /// A control word read a byte at a time: its name (zero-terminated), length and number.
    struct SlowWord {
        char name[nameCapacity];
        std::size_t length;
        int32_t param;
        bool hasParam;
    };
    ConversionResult readWordSlowly(int c, SlowWord &word);
    std::size_t readLetters(int &c, char (&name)[nameCapacity]);
    int32_t readNumber(int &c, bool negative);

    // Reader: body text read as runs of plain bytes and escapes (reader/body-text.cpp).
    template <TextForm form> ConversionResult readBodyRun();
    template <TextForm form> ConversionResult readPlainRun();
    /// What a plain run of the UTF-8 form knows of its bytes from 0x80: the page they are
    /// decoded by, once one was met; whether the run copies them with the page's table, and
    /// whether it held one as it stands.
    struct HighBytes {
        const CodePage *page = nullptr;
        bool mixed = false;
        bool rawSeen = false;
    };
    /// How the run goes on after a byte from 0x80: written in it, decoded outside it with
    /// plain text following, or ended (with the result in `failed` where the conversion ends).
    enum HighByte { HighEndsRun, HighDecoded, HighWritten };
    [[gnu::noinline]] HighByte writeHighByte(unsigned byte, bool raw, std::size_t after,
                                             std::size_t &pos, std::size_t &end, PlainRun &run,
                                             HighBytes &high, ConversionResult &failed);

    // Reader: the formatting records (reader/properties.cpp).
    unsigned char *recordBytes(PropertyRecord record);

    /// What the writer must know of the group structure: whether a group is open.
    bool insideGroup() const { return !savedStates.empty(); }

    int readByte() {
        if (inputPos < inputEnd || fillBuffer())
            return inputBuffer[inputPos++];
        return -1;
    }
    /// Reads the next block of input into the buffer; false at the end of the input.
    bool fillBuffer();
    /// Makes at least `n` bytes readable from the read position where the input has them,
    /// moving the unread bytes to the front of the buffer.
    void ensureAhead(std::size_t n);
    /// Returns the byte just read to the input; the main loop reads it next.
    void unreadByte() { --inputPos; }
    /// Forgets the digits of the escape being read: the next escape starts afresh.
    void clearEscape() {
        hexValue = 0;
        hexDigitsLeft = escapeDigits;
    }
    /// What a whole \'hh read at once leaves behind: the word ended any \* context, and no
    /// escape is pending.
    void finishEscape() {
        skipIfUnknown = false;
        scanState = ScanNormal;
        clearEscape();
    }

    int32_t groupDepth = 0;
    bool skipIfUnknown = false;
    int32_t binCount = 0;
    /// The number of the last word read that had one: \bin without a number takes it.
    int32_t longParam = 0;
    /// Where in the buffer the last number read starts when only its place was kept, and
    /// `longParam` is not yet its value.
    std::size_t pendingNumber = noPendingNumber;
    static constexpr std::size_t noPendingNumber = ~std::size_t{0};
    Destination destination = DestNormal;
    ScanState scanState = ScanNormal;
    CharProps charProps;
    ParaProps paraProps;
    SectProps sectProps;
    DocProps docProps;
    /// The bytes of the four records, by PropertyRecord.
    unsigned char *const recordAt[4] = {reinterpret_cast<unsigned char *>(&charProps),
                                        reinterpret_cast<unsigned char *>(&paraProps),
                                        reinterpret_cast<unsigned char *>(&sectProps),
                                        reinterpret_cast<unsigned char *>(&docProps)};
    /// Held by everything below that grows with the input.
    MemoryBudget memoryBudget;
    GroupStack savedStates{memoryBudget};
    std::FILE *inputFile = nullptr;
    /// The writer, which holds the table collector, the snapshot and the output.
    MarkupWriter writer{memoryBudget, charProps, paraProps, sectProps,
                        docProps,     fontTable, colorTable};
    FontTable fontTable{memoryBudget};
    ColorTable colorTable{memoryBudget};

    /// The UTF-8 form: the document's text decoded.
    const bool decodesText;
    /// True when the page of encodedHigh (below) has the characters U+00A0 to U+00FF for its
    /// bytes from 0xA0.
    bool encodedLatin = false;
    const CodePage *documentPage = findCodePage(1252);
    /// The units of fallback after each \u, and the values it had before the groups that
    /// changed it, each with the depth of its group.
    int32_t fallbackCount = 1;
    struct SavedCount {
        int32_t depth;
        int32_t count;
    };
    std::vector<SavedCount> savedCounts;
    /// The page of the current font, kept while the font, the font table and the document's
    /// page stay the same.
    int32_t charsetFont = 0;
    uint32_t charsetEntries = ~uint32_t{0};
    const CodePage *fontPage = nullptr;
    /// The document's page when fontPage was found.
    const CodePage *fontPageDocument = nullptr;
    /// The UTF-8 bytes of each byte from 0x80 by the page `encodedPage`, for the bytes that
    /// start no pair.
    EncodedByte encodedHigh[128] = {};
    const CodePage *encodedPage = nullptr;
    void encodeHighHalf(const CodePage &page);

private:
    /// The escape being read: its value so far and the digits still expected.
    int hexValue = 0;
    int hexDigitsLeft = escapeDigits;

    static constexpr std::size_t inputCapacity = 64 * 1024;
    /// Bytes a control word may need from the buffer to be read without end checks: letters,
    /// sign, digits and delimiter, and the 16 bytes a lookup loads.
    static constexpr std::size_t wordWindow = 64;
    /// Bytes a run of words read at once needs: the 64 it classifies, and the 16 a lookup loads
    /// at the last word that starts in them.
    static constexpr std::size_t wordRunWindow = 64 + 16;
    std::size_t inputPos = 0;
    std::size_t inputEnd = 0;
    bool inputAtEnd = false;
    bool readFailed = false;
    unsigned char inputBuffer[inputCapacity];
};

inline ConversionResult RtfConverter::takeChar(int c) {
    switch (destination) {
    case DestNormal:
        return writer.printChar(c, insideGroup());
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

} // namespace vtl

#endif
