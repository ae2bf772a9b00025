/* vintrel: converts a Rich Text Format document into a compact tag markup.
 * This is the library's only public header; it is valid C (C99 and later) and C++. */
#ifndef VINTREL_H
#define VINTREL_H

#define VINTREL_VERSION_MAJOR 1
#define VINTREL_VERSION_MINOR 0
#define VINTREL_VERSION_PATCH 0
#define VINTREL_VERSION_STRING "1.0.0"

/* Laid out by hand: the macros indented by depth, the comments of the codes aligned. */
/* clang-format off */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(VINTREL_BUILDING_LIBRARY)
#    define VINTREL_EXPORT __declspec(dllexport)
#  elif defined(VINTREL_STATIC)
#    define VINTREL_EXPORT
#  else
#    define VINTREL_EXPORT __declspec(dllimport)
#  endif
#elif defined(VINTREL_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#  define VINTREL_EXPORT __attribute__((visibility("default")))
#else
#  define VINTREL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The result of a conversion. Codes are only ever appended, never renumbered. */
enum VintrelResult {
    ResultOk = 0,                     /* the whole document was read and its groups balance */
    ResultUnbalancedClose = 1,        /* a closing brace arrived with no group open */
    ResultOutOfMemory = 2,            /* memory ran out, or the conversion passed its budget: 512 MiB
                                         for all that grows with the input (saved group states,
                                         font and color tables, a table and its markup) */
    ResultUnclosedGroup = 3,          /* the input ended with groups still open */
    ResultBadHexDigit = 4,            /* a byte other than 0-9, a-f, A-F inside a \' escape */
    ResultBadTableEntry = 5,          /* an internal table row has no handling (never for valid builds) */
    ResultBadScannerState = 6,        /* the scanner reached an undefined state (never for valid builds) */
    ResultEndOfFileInControlWord = 7, /* the input ended right after a backslash or a parameter's minus */
    ResultInputOpenFailed = 8,        /* the input is missing, unreadable, a directory, or its path null */
    ResultOutputOpenFailed = 9,       /* the output cannot be created, is the input itself, or is null */
    ResultOutputWriteFailed = 10,     /* writing or closing the output failed (disk full, I/O error) */
    ResultInputReadFailed = 11        /* reading the input failed part-way through */
};
/* clang-format on */

/* Converts the RTF file at inputPath into tag markup written to outputPath, creating or
 * emptying that file. Returns a VintrelResult code, 0 on success. On failure the output keeps
 * what was written before the failure; when the input cannot be opened no output is created,
 * and when the output names the input file neither file is touched. Calls on different files
 * may run at the same time on different threads. */
VINTREL_EXPORT int vintrel(const char *inputPath, const char *outputPath);

/* The same conversion with the document's text in UTF-8: bytes and \'hh escapes decoded by the
 * document's code page (\ansicpg, \ansi, \mac, \pc, \pca) or the current font's \fcharset,
 * the pairs of the double-byte pages 932, 936, 949 and 950 joined, and each \uN written as its
 * character with its fallback skipped (\ucN units, never past the end of the group). Font names
 * are decoded the same way. What does not decode becomes U+FFFD. The tags, their places and
 * the result codes are those of vintrel(); only the text differs. */
VINTREL_EXPORT int vintrel_utf8(const char *inputPath, const char *outputPath);

#ifdef __cplusplus
}
#endif

#endif /* VINTREL_H */
