// The sink's member functions that the reader calls for nearly every character and tag, kept
// inline: whether body text needs anything but its bytes, and the block copy of a short tag.
#ifndef VINTREL_WRITER_OUTPUT_SINK_H
#define VINTREL_WRITER_OUTPUT_SINK_H

#include <cstring>

#include "converter.h"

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
