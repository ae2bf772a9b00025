// Benchmark documents: plain running text, word-processor style rich text, text with many tables
// and densely styled text, generated deterministically; and the project's own sources as three
// code highlighters write them, made by running the highlighter. Each is written to a file at a
// requested size.
#ifndef VINTREL_BENCH_DOCUMENTS_H
#define VINTREL_BENCH_DOCUMENTS_H

#include <cstdint>
#include <string>

namespace vtlbench {

enum DocumentKind {
    KindText,  ///< long paragraphs, few control words
    KindRich,  ///< font and color tables, formatting runs, escapes, skipped destinations
    KindTable, ///< tables with vertical merges between paragraphs
    KindDense, ///< formatting that changes every few words, by toggles and by groups
    // Made by programs: the library's and the tool's sources, highlighted as C++.
    KindPygments,  ///< by Pygments' RTF formatter
    KindHighlight, ///< by highlight's RTF output
    KindEnscript,  ///< by GNU enscript's RTF output with pretty-printing
};

/// The kinds of generated documents, and those made by programs.
constexpr DocumentKind generatedKinds[] = {KindText, KindRich, KindTable, KindDense};
constexpr DocumentKind highlightedKinds[] = {KindPygments, KindHighlight, KindEnscript};
/// True for a kind made by running a program, which may be missing.
constexpr bool isHighlighted(DocumentKind kind) { return kind >= KindPygments; }

/// The kind's name as the command line spells it ("text", "rich", "table", "dense", "pygments",
/// "highlight", "enscript").
const char *kindName(DocumentKind kind);
/// Parses a kind name; false when it names none.
bool parseKind(const std::string &name, DocumentKind &kind);

/// Writes a document of `kind` with at least `size` bytes to `path`; the same arguments always
/// give the same bytes (for a highlighted kind: with the same sources and the same version of
/// the program). Returns the number of bytes written, 0 when the file cannot be written or the
/// program cannot be run.
uint64_t writeDocument(DocumentKind kind, uint64_t size, const std::string &path);

} // namespace vtlbench

#endif
