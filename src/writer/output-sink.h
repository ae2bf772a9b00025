// The sink's member functions that the reader calls for nearly every character and tag, kept
// inline: whether body text needs anything but its bytes, the bytes of plain text, and the
// block copy of a short tag.
#ifndef VINTREL_WRITER_OUTPUT_SINK_H
#define VINTREL_WRITER_OUTPUT_SINK_H

#include <algorithm>
#include <cstring>

#include "converter.h"
#include "scan/byte-classes.h"
#include "scan/byte-runs.h"

namespace vtl {

/// True when text goes into the cell of the table being collected instead of to the output.
inline bool RtfConverter::textGoesIntoCell() const {
    return tableCollector.isActive() && paraProps.inTable != 0;
}

/// True when the text has left the table being collected, which must be written before it.
inline bool RtfConverter::textLeftTable() const {
    return tableCollector.isActive() && paraProps.inTable == 0;
}

/// True when the four records equal the last-written snapshot. A group that closes, or a store
/// of the value a field already had, leaves them equal while marking them changed.
inline bool RtfConverter::recordsUnchanged() {
    if (recordsChanged && charProps == lastCharProps && paraProps == lastParaProps &&
        sectProps == lastSectProps && docProps == lastDocProps)
        recordsChanged = false;
    return !recordsChanged;
}

/// True when nothing about the body characters from here on needs more than their bytes: the
/// formatting is unchanged since the last one, and the text goes where it went, to the output
/// with no table open or into the open table's cell.
inline bool RtfConverter::plainTextAhead() {
    return tagsWritten && !textLeftTable() && recordsUnchanged();
}

/// What printChar does before a body character's bytes when the formatting or the table may
/// have changed: writes the finished table, the tags of what changed, and takes the snapshot.
inline ConversionResult RtfConverter::startBodyText() {
    if (textLeftTable()) {
        tableCollector.writeMarkup(output);
        if (tableCollector.overBudget())
            return ResultOutOfMemory;
    }
    // Records that changed back to the snapshot's values give a walk that writes nothing.
    if (ConversionResult r = emitFormatChanges(); r != ResultOk)
        return r;
    takeSnapshot();
    return ResultOk;
}

/// Writes the bytes at the start of `bytes[0..n)` that body text prints as themselves after the
/// character `previous`, into the open table's cell when `intoCell`, else to the output, and
/// returns their number. Bytes for the output are copied straight into its block, as far as it
/// has room: a byte after them that prints as itself was left for the next block. For
/// readPlainRun, while plainTextAhead() holds.
inline std::size_t RtfConverter::writePlainBytes(const unsigned char *bytes, std::size_t n,
                                                 int previous, bool intoCell) {
    if (intoCell) {
        const std::size_t span = plainSpan(bytes, n, previous);
        if (span > 0)
            tableCollector.appendCellText(reinterpret_cast<const char *>(bytes), span);
        return span;
    }
    if (output.room() < minimumRoom)
        output.flush();
    const std::size_t span =
        copyPlainSpan(output.cursor(), bytes, std::min(n, output.room()), previous);
    output.advance(span);
    return span;
}

/// Writes the character `c` after the character `previous`, which it then becomes, as
/// printPlainChar does; for readPlainRun, while plainTextAhead() holds.
inline ConversionResult RtfConverter::writePlainByte(int c, int &previous, bool intoCell) {
    if (!intoCell && c != 0 && !repeatsSpace(previous, c)) {
        // Printed as itself, as printPlainChar would.
        output.put(static_cast<char>(c));
        previous = c;
        return ResultOk;
    }
    prevChar = previous;
    const ConversionResult result = printPlainChar(c);
    previous = prevChar;
    return result;
}

/// Writes the text of a repeated space into the open table's cell when `intoCell`, else to the
/// output.
inline void RtfConverter::writeNonBreakingSpace(bool intoCell) {
    if (intoCell)
        tableCollector.appendCellText(nonBreakingSpace, nonBreakingSpaceLength);
    else
        output.write(nonBreakingSpace, nonBreakingSpaceLength);
}

inline ConversionResult RtfConverter::writeText(const FormattedText &text) {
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
