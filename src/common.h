// Types shared by every piece of the converter: the result of a step, where characters go and
// how the scanner treats the next byte.
#ifndef VINTREL_COMMON_H
#define VINTREL_COMMON_H

#include <cstdint>

#include "vintrel.h"

namespace vtl {

/// The result of every reader and printing step; ResultOk means go on, anything else stops the
/// conversion and is handed back to the caller unchanged.
using ConversionResult = VintrelResult;

/// Where body characters go.
enum Destination : uint8_t {
    DestNormal = 0,     ///< body text
    DestSkip = 1,       ///< ignored
    DestFontTable = 2,  ///< font names
    DestColorTable = 4, ///< color components
};

/// How the main loop treats the next byte that is not a brace, a backslash, LF or CR.
enum ScanState : uint8_t {
    ScanNormal = 0, ///< a character
    ScanBinary = 1, ///< a data byte of \bin (braces, backslashes and line ends included)
    ScanHex = 2,    ///< a digit of a \' escape
};

} // namespace vtl

#endif
