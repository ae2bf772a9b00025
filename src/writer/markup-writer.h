// The markup writer: everything that produces output. It holds the output sink and its block, the
// last-written formatting and the tags still due, the texts of tags already formatted, and the
// table being collected with its markup. The reader drives it through the calls below: body
// characters and runs of plain bytes, the fields it changed, the non-breaking space, the events
// of table rows and cells, and the end of the input. The writer reads the current character and
// paragraph records, which the reader owns, and changes nothing of the reader's.
#ifndef VINTREL_WRITER_MARKUP_WRITER_H
#define VINTREL_WRITER_MARKUP_WRITER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "format/properties.h"
#include "format/records.h"
#include "memory-budget.h"
#include "scan/byte-classes.h"
#include "scan/byte-runs.h"
#include "tables/color-table.h"
#include "tables/font-table.h"
#include "text/plain-text.h"
#include "writer/output-buffer.h"
#include "writer/table-collector.h"
#include "writer/tag-cache.h"

namespace vtl {

/// The property rows that a tag shows, one bit per property index: a store into any other field
/// writes nothing.
constexpr uint32_t taggedRows = uint32_t{1} << PropBold | uint32_t{1} << PropItalic |
                                uint32_t{1} << PropUnderline | uint32_t{1} << PropFirstIndent |
                                uint32_t{1} << PropJustification | uint32_t{1} << PropFontSize |
                                uint32_t{1} << PropFont | uint32_t{1} << PropForeColor;
/// The tagged rows of the character and of the paragraph record.
constexpr uint32_t taggedCharRows = uint32_t{1} << PropBold | uint32_t{1} << PropItalic |
                                    uint32_t{1} << PropUnderline | uint32_t{1} << PropFontSize |
                                    uint32_t{1} << PropFont | uint32_t{1} << PropForeColor;
constexpr uint32_t taggedParaRows = taggedRows & ~taggedCharRows;

/// Where the bytes of a run of plain body text go, and the character before them: what a run
/// carries from one call of the writer to the next. Made by beginPlainRun and handed back to
/// endPlainRun.
struct PlainRun {
    int previous;  ///< the character printed last
    bool intoCell; ///< into the open table's cell rather than to the output
};

class MarkupWriter {
public:
    /// A writer for one conversion, whose current formatting is the four records given, and
    /// whose font and color tags come from `fonts` and `colors`. None of the four needs to
    /// be constructed yet: the writer reads them only once the conversion runs.
    MarkupWriter(MemoryBudget &memory, const CharProps &character, const ParaProps &paragraph,
                 const SectProps &section, const DocProps &document, const FontTable &fonts,
                 const ColorTable &colors)
        : tableCollector{memory}, charProps{character}, paraProps{paragraph}, sectProps{section},
          docProps{document}, fontTable{fonts}, colorTable{colors} {}
    MarkupWriter(const MarkupWriter &) = delete;
    MarkupWriter &operator=(const MarkupWriter &) = delete;

    // The output file.
    void attach(std::FILE *file) { output.attach(file); }
    /// Hands everything buffered to the file; false once any write has failed.
    bool flush() { return output.flush(); }
    bool failed() const { return output.failed(); }

    // What changed. Every change of a field that a tag shows must be announced before the next
    // body character: the tags still due are those announced since the last one whose value
    // now differs from the one last written.
    /// The fields of `rows` (bits by property index) may have changed.
    void markDue(uint32_t rows) { dueTags |= rows & taggedRows; }
    /// Any field of the records may have changed, as when a group closes and restores them.
    void markRecordsReplaced();
    /// Makes the current records the last-written ones, as at the start of a conversion.
    ConversionResult takeSnapshot();

    // Body text.
    /// Prints one body character `c` (0 to 255); `insideGroup` when a group is open, without
    /// which no tag is written.
    ConversionResult printChar(int c, bool insideGroup);
    /// True when nothing about the body characters from here on needs more than their bytes:
    /// no tag is due, and the text goes where it went, to the output with no table open or into
    /// the open table's cell.
    bool plainTextAhead() const { return tagsWritten && dueTags == 0 && !textLeftTable(); }
    /// What printChar does before a character's bytes when plainTextAhead() does not hold: the
    /// finished table, the tags due.
    ConversionResult startBodyText(bool insideGroup);
    /// Prints one character of several bytes, `bytes[0..n)`, as printChar prints one of a byte;
    /// `c` is the character, which is never a space.
    ConversionResult printCharacter(const char *bytes, std::size_t n, int32_t c, bool insideGroup);
    /// Cuts a font tag's name only before a whole UTF-8 character, as the UTF-8 form needs.
    void keepCharactersWhole(bool whole) { wholeCharacters = whole; }
    /// Prints one character as printChar would while plainTextAhead() holds.
    ConversionResult printPlainChar(int c);

    // Runs of plain body text, while plainTextAhead() holds; the bytes are the document's own.
    PlainRun beginPlainRun() const { return PlainRun{prevChar, tableCollector.isActive()}; }
    /// Writes the bytes at the start of `bytes[0..n)` that print as themselves after the
    /// run's last character and returns their number; may return 0 when the output block
    /// has no room, which the next call makes. With `ascii` (the UTF-8 form while no code page
    /// is at hand) it also stops at the first byte from 0x80.
    template <bool ascii = false>
    std::size_t writePlainBytes(const unsigned char *bytes, std::size_t n, const PlainRun &run);
    /// Writes the character `c` of the run, as printPlainChar does.
    ConversionResult writePlainByte(int c, PlainRun &run);
    /// writePlainBytes for the UTF-8 form: the bytes from 0x80 written by `high`, or with
    /// `pairs` (a page with lead bytes) a stop at each; `latin` as copyPlainText has it. Updates
    /// the run's last character.
    std::size_t writePlainText(const unsigned char *bytes, std::size_t n, PlainRun &run,
                               const EncodedByte *high, bool pairs, bool latin);
    /// Writes one character of the run that is neither a space nor the byte 0, a character of
    /// the UTF-8 form: the UTF-8 bytes of a byte from 0x80.
    void writePlainCharacter(const EncodedByte &encoded, PlainRun &run) {
        if (run.intoCell) {
            tableCollector.appendCellText(encoded.bytes, encoded.length);
        } else {
            // All three bytes are stored, and only the character's counted.
            if (output.room() < sizeof encoded.bytes)
                output.flush();
            std::memcpy(output.cursor(), encoded.bytes, sizeof encoded.bytes);
            output.advance(encoded.length);
        }
        run.previous = nonAsciiCharacter;
    }
    /// What a run's or printChar's last character is for the space rule when it was written
    /// by its UTF-8 bytes.
    static constexpr int nonAsciiCharacter = 0x80;
    /// Writes the "&nbsp;" of a space after a space in the run.
    void writeRepeatedSpace(PlainRun &run);
    /// Ends a run; a cell that grew past the memory budget ends the conversion.
    ConversionResult endPlainRun(const PlainRun &run) {
        prevChar = run.previous;
        return run.intoCell && tableCollector.overBudget() ? ResultOutOfMemory : ResultOk;
    }

    /// \~: a non-breaking space, written where text goes now, without tags.
    ConversionResult writeNonBreakingSpace() {
        return writeText(nonBreakingSpace, nonBreakingSpaceLength);
    }

    // Table rows and cells.
    void rowDefaults() { tableCollector.rowDefaults(); }
    void cellBoundary(int32_t right) { tableCollector.addCellBoundary(right); }
    void endCell() { tableCollector.endCell(); }
    void endRow() { tableCollector.endRow(); }
    void vertFirst() { tableCollector.markVertFirst(); }
    void vertMerge() { tableCollector.markVertMerge(); }
    void lastRow() { tableCollector.markLastRow(); }
    /// True once the table took more memory than the budget had; the conversion must stop.
    bool overBudget() const { return tableCollector.overBudget(); }

    /// The input has ended: writes a table still being collected.
    ConversionResult finish();

private:
    friend struct ConverterProbe;

    /// True when text goes into the cell of the table being collected instead of to the output.
    bool textGoesIntoCell() const { return tableCollector.isActive() && paraProps.inTable != 0; }
    /// True when the text has left the table being collected, which must be written before it.
    bool textLeftTable() const { return tableCollector.isActive() && paraProps.inTable == 0; }
    /// Writes the collected table when the text has left it.
    ConversionResult writeTableLeft();

    ConversionResult writeText(const char *text, std::size_t length);
    /// Writes a formatted tag or text.
    ConversionResult writeText(const FormattedText &text);
    /// Writes the tags due before a body character and makes them the last written.
    ConversionResult writeDueTags(bool insideGroup);
    /// The walk: compares every compared row of the records with the snapshot and writes a
    /// tag for each that differs; the reference that writeDueTags must match.
    ConversionResult emitFormatChanges(bool insideGroup);
    ConversionResult writeTag(uint32_t index, int32_t value);
    ConversionResult writeFormattedTag(uint32_t index, int32_t value);
    /// The formatting that writeFormattedTag does when the cache lacks the text; kept apart, so
    /// that a tag written from the cache needs no room for the text on the stack.
    [[gnu::noinline]] ConversionResult writeNewTag(TagKind kind, int32_t value, uint64_t key);

    /// Room a plain run wants in the output block before it copies into it.
    static constexpr std::size_t minimumRoom = 256;

    TableCollector tableCollector;
    const CharProps &charProps;
    const ParaProps &paraProps;
    const SectProps &sectProps;
    const DocProps &docProps;
    const FontTable &fontTable;
    const ColorTable &colorTable;
    bool tagsWritten = false;
    bool wholeCharacters = false;
    int32_t prevChar = 0;
    /// The tagged rows (bits by property index) announced since the last body character.
    uint32_t dueTags = 0;
    /// The snapshot: the records as they were at the last body character.
    CharProps lastCharProps;
    ParaProps lastParaProps;
    SectProps lastSectProps;
    DocProps lastDocProps;
    /// The texts of the formatted tags written so far, by kind and key.
    TagCache tagCache;
    OutputBuffer output;
};

inline ConversionResult MarkupWriter::startBodyText(bool insideGroup) {
    if (ConversionResult r = writeTableLeft(); r != ResultOk)
        return r;
    return writeDueTags(insideGroup);
}

inline ConversionResult MarkupWriter::writeTableLeft() {
    // The whole table is written, in one piece and uncut, ahead of the character and its tags.
    if (textLeftTable()) {
        tableCollector.writeMarkup(output);
        if (tableCollector.overBudget())
            return ResultOutOfMemory;
    }
    return ResultOk;
}

template <bool ascii>
inline std::size_t MarkupWriter::writePlainBytes(const unsigned char *bytes, std::size_t n,
                                                 const PlainRun &run) {
    if (run.intoCell) {
        const std::size_t span = ascii ? scanAsciiSpan<false>(nullptr, bytes, n, run.previous)
                                       : plainSpan(bytes, n, run.previous);
        if (span > 0)
            tableCollector.appendCellText(reinterpret_cast<const char *>(bytes), span);
        return span;
    }
    if (output.room() < minimumRoom)
        output.flush();
    char *const to = output.cursor();
    const std::size_t most = std::min(n, output.room());
    const std::size_t span = ascii ? scanAsciiSpan<true>(to, bytes, most, run.previous)
                                   : copyPlainSpan(to, bytes, most, run.previous);
    output.advance(span);
    return span;
}

[[gnu::always_inline]] inline std::size_t MarkupWriter::writePlainText(const unsigned char *bytes,
                                                                       std::size_t n, PlainRun &run,
                                                                       const EncodedByte *high,
                                                                       bool pairs, bool latin) {
    PlainText text;
    if (run.intoCell) {
        char block[1024];
        text = copyPlainText(block, sizeof block, bytes, n, run.previous, high, pairs, latin);
        if (text.written > 0)
            tableCollector.appendCellText(block, text.written);
    } else {
        if (output.room() < minimumRoom)
            output.flush();
        text = copyPlainText(output.cursor(), output.room(), bytes, n, run.previous, high, pairs,
                             latin);
        output.advance(text.written);
    }
    run.previous = text.previous;
    return text.read;
}

inline ConversionResult MarkupWriter::writePlainByte(int c, PlainRun &run) {
    if (!run.intoCell && c != 0 && !repeatsSpace(run.previous, c)) {
        // Printed as itself, as printPlainChar would.
        output.put(static_cast<char>(c));
        run.previous = c;
        return ResultOk;
    }
    prevChar = run.previous;
    const ConversionResult result = printPlainChar(c);
    run.previous = prevChar;
    return result;
}

inline void MarkupWriter::writeRepeatedSpace(PlainRun &run) {
    if (run.intoCell)
        tableCollector.appendCellText(nonBreakingSpace, nonBreakingSpaceLength);
    else
        output.write(nonBreakingSpace, nonBreakingSpaceLength);
    run.previous = ' ';
}

inline ConversionResult MarkupWriter::writeText(const FormattedText &text) {
    // A short text bound for the output file is copied as one block of fixed size, which the
    // text's buffer always holds, and only its own bytes are counted.
    if (fastPaths && text.size() <= FormattedText::shortBlock &&
        output.room() >= FormattedText::shortBlock && !textGoesIntoCell()) {
        std::memcpy(output.cursor(), text.data(), FormattedText::shortBlock);
        output.advance(text.size());
        return ResultOk;
    }
    return writeText(text.data(), text.size());
}

} // namespace vtl

#endif
