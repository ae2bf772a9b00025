// Body text read as runs: the plain characters from the read position on, and the complete
// escapes among them, handed to the writer as bytes to write while nothing about them needs
// more than their bytes.
#include "converter.h"
#include "reader/syntax.h"
#include "scan/byte-classes.h"

namespace vtl {

// Reads the body text from the read position on, whose first byte is one that printChar would
// print: first has the writer do what printChar does before that character's bytes when tags
// are due or the table may have changed (the finished table, the tags still due), then reads the
// characters as a plain run, which starts with that byte.
ConversionResult RtfConverter::readBodyRun() {
    if (!writer.plainTextAhead()) {
        if (ConversionResult r = writer.startBodyText(insideGroup()); r != ResultOk)
            return r;
    }
    return readPlainRun();
}

// Reads the plain characters from the read position on, up to the next byte the main loop must
// see itself (or the end of the buffer), and has the writer write exactly what printChar would
// for each: the byte, "&nbsp;" for a space after a space, nothing for a zero byte; line ends
// are dropped without counting as characters. A complete escape is read here too, as its byte
// is printed the same way. One loop, with the state it carries in locals: it runs for nearly
// every byte of body text, and a call per span or escape would cost more than either.
ConversionResult RtfConverter::readPlainRun() {
    std::size_t pos = inputPos;
    const std::size_t end = inputEnd;
    // plainTextAhead() holds: an open table is one whose cell the text goes into.
    PlainRun run = writer.beginPlainRun();
    while (pos < end) {
        const std::size_t span = writer.writePlainBytes(inputBuffer + pos, end - pos, run);
        if (span > 0) {
            pos += span;
            run.previous = inputBuffer[pos - 1];
            if (pos == end)
                break;
        }
        const unsigned char c = inputBuffer[pos];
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
