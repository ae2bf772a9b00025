// Body text read as runs: the plain characters from the read position on, and the complete
// escapes among them, handed to the writer as bytes to write while nothing about them needs
// more than their bytes. One loop for both forms of the text: the UTF-8 form copies the bytes
// below 0x80 as the byte form does, and writes each byte from 0x80 by the code page in force.
#include "converter.h"
#include "reader/syntax.h"
#include "scan/byte-classes.h"

namespace vtl {

// Reads the body text from the read position on, whose first byte is one that printChar would
// print: first has the writer do what printChar does before that character's bytes when tags
// are due or the table may have changed (the finished table, the tags still due), then reads the
// characters as a plain run, which starts with that byte.
template <TextForm form> ConversionResult RtfConverter::readBodyRun() {
    if (!writer.plainTextAhead()) {
        if constexpr (form == TextForm::Utf8) {
            // A lead byte prints nothing until its trail is read, which may fail the
            // conversion first: what is due waits for the character, as printChar has it wait.
            const unsigned byte = inputBuffer[inputPos];
            if (byte >= 0x80 && pageInForce().isLead(byte)) {
                ++inputPos;
                return decodeHighByte(byte);
            }
        }
        if (ConversionResult r = writer.startBodyText(insideGroup()); r != ResultOk)
            return r;
    }
    return readPlainRun<form>();
}

template ConversionResult RtfConverter::readBodyRun<TextForm::Bytes>();
template ConversionResult RtfConverter::readBodyRun<TextForm::Utf8>();

// The byte `byte` from 0x80 of a plain run of the UTF-8 form (`raw`: as it stands, not escaped),
// which ends at `after`: written by the page's table where it starts no pair, or decoded with
// its trail outside the run, which goes on while plain text follows. Kept out of the run's loop,
// which most runs go through without such a byte.
RtfConverter::HighByte RtfConverter::writeHighByte(unsigned byte, bool raw, std::size_t after,
                                                   std::size_t &pos, std::size_t &end,
                                                   PlainRun &run, HighBytes &high,
                                                   ConversionResult &failed) {
    if (high.page == nullptr) {
        high.page = &pageInForce();
        if (high.page != encodedPage)
            encodeHighHalf(*high.page);
    }
    if (!high.page->isLead(byte)) {
        writer.writePlainCharacter(encodedHigh[byte - 0x80], run);
        pos = after;
        // Text beyond ASCII: copied with the page's table from its second byte from 0x80 on,
        // rather than stopping at each. An escape stops the copy anyway.
        high.mixed = high.mixed || (raw && high.rawSeen);
        high.rawSeen = high.rawSeen || raw;
        return HighWritten;
    }
    inputPos = after;
    if (ConversionResult r = writer.endPlainRun(run); r != ResultOk) {
        failed = r;
        return HighEndsRun;
    }
    if (ConversionResult r = decodeHighByte(byte); r != ResultOk) {
        failed = r;
        return HighEndsRun;
    }
    pos = inputPos;
    end = inputEnd;
    run = writer.beginPlainRun();
    return writer.plainTextAhead() ? HighDecoded : HighEndsRun;
}

// Reads the plain characters from the read position on, up to the next byte the main loop must
// see itself (or the end of the buffer), and has the writer write exactly what printChar would
// for each: the byte, "&nbsp;" for a space after a space, nothing for a zero byte; line ends
// are dropped without counting as characters. A complete escape is read here too, as its byte
// is printed the same way. One loop, with the state it carries in locals: it runs for nearly
// every byte of body text, and a call per span or escape would cost more than either.
//
// In the UTF-8 form a byte from 0x80, read or escaped, is written by the code page in force,
// which nothing in a run changes: it is looked up at the first such byte of the run, so that a
// run of bytes below 0x80 is copied as the byte form copies it. A lead byte of a double-byte page
// is decoded with its trail outside the run, which goes on after them if nothing is due then.
template <TextForm form> ConversionResult RtfConverter::readPlainRun() {
    constexpr bool decodes = form == TextForm::Utf8;
    std::size_t pos = inputPos;
    std::size_t end = inputEnd;
    // plainTextAhead() holds: an open table is one whose cell the text goes into.
    PlainRun run = writer.beginPlainRun();
    HighBytes high;
    ConversionResult failed = ResultOk;
    while (pos < end) {
        if constexpr (decodes) {
            if (high.mixed) {
                pos += writer.writePlainText(inputBuffer + pos, end - pos, run, encodedHigh,
                                             high.page->leadRows != nullptr, encodedLatin);
                if (pos == end)
                    break;
            } else if (const std::size_t span =
                           writer.writePlainBytes<true>(inputBuffer + pos, end - pos, run);
                       span > 0) {
                pos += span;
                run.previous = inputBuffer[pos - 1];
                if (pos == end)
                    break;
            }
        } else if (const std::size_t span =
                       writer.writePlainBytes(inputBuffer + pos, end - pos, run);
                   span > 0) {
            pos += span;
            run.previous = inputBuffer[pos - 1];
            if (pos == end)
                break;
        }
        const unsigned char c = inputBuffer[pos];
        if (decodes && c >= 0x80) {
            const HighByte h = writeHighByte(c, true, pos + 1, pos, end, run, high, failed);
            if (h == HighEndsRun) {
                if (failed != ResultOk)
                    return failed;
                break;
            }
            continue;
        }
        if (c == '\\') {
            // A complete escape prints its byte as the main loop would after reading it, and the
            // run goes on after it; any other control word ends the run.
            constexpr std::size_t escapeLength = 2 + escapeDigits;
            if (end - pos < escapeLength || inputBuffer[pos + 1] != escapeSymbol)
                break;
            const int byte = escapedByte(inputBuffer + pos + 2);
            if (byte < 0)
                break;
            // What printEscapedByte does in the text that plainTextAhead() allows here.
            finishEscape();
            if (decodes && byte >= 0x80) {
                const HighByte h = writeHighByte(static_cast<unsigned>(byte), false,
                                                 pos + escapeLength, pos, end, run, high, failed);
                if (h == HighEndsRun) {
                    if (failed != ResultOk)
                        return failed;
                    break;
                }
                continue;
            }
            if (ConversionResult r = writer.writePlainByte(byte, run); r != ResultOk) {
                inputPos = pos;
                return r;
            }
            pos += escapeLength;
            continue;
        }
        if (c == ' ') {
            // A space after a space; any other the output block had no room for.
            if (!repeatsSpace(run.previous, c))
                continue;
            writer.writeRepeatedSpace(run);
        } else if (c == 0) {
            run.previous = 0;
        } else if (c != '\n' && c != '\r') {
            // A brace ends the run; any other byte the output block had no room for.
            if (endsPlainRun(c))
                break;
            continue;
        }
        ++pos;
    }
    inputPos = pos;
    return writer.endPlainRun(run);
}

} // namespace vtl
