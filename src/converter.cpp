// Construction and destruction of the per-call converter.
#include "converter.h"

namespace vtl {

RtfConverter::RtfConverter(TextForm form) : decodesText(form == TextForm::Utf8) {
    charProps.fontSize = initialFontSize;
    writer.keepCharactersWhole(decodesText);
    writer.takeSnapshot();
}

// The members release themselves: the color table, the font table, the writer with the table
// collector, and
// the saved states of groups still open when the conversion ended.
RtfConverter::~RtfConverter() = default;

} // namespace vtl
