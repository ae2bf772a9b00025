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

/// False in a build with VINTREL_NO_FAST_PATHS defined, which turns off every shortcut: each byte
/// is read and handled on its own, each control word is read a byte at a time and found by a
/// search of the table, and each printed character walks the table of formatting tags against
/// the snapshot instead of writing the tags still due. Tests compare such a build with the
/// ordinary one, whose output must be the same byte for byte.
#if defined(VINTREL_NO_FAST_PATHS)
constexpr bool fastPaths = false;
#else
constexpr bool fastPaths = true;
#endif

/// Marks a constant table that lives in another source file of the library as the library's
/// own, so that code reaches it directly rather than through the table of exported addresses.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define VINTREL_INTERNAL __attribute__((visibility("hidden")))
#else
#define VINTREL_INTERNAL
#endif

/// How the main loop treats the next byte that is not a brace, a backslash, LF or CR.
enum ScanState : uint8_t {
    ScanNormal = 0, ///< a character
    ScanBinary = 1, ///< a data byte of \bin (braces, backslashes and line ends included)
    ScanHex = 2,    ///< a digit of a \' escape
};

} // namespace vtl

#endif
