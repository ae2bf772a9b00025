// Deterministic benchmark documents: plain running text, word-processor style rich text,
// text with many tables, and densely styled text, each written to a file at a requested size.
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
};

/// The kind's name as the command line spells it ("text", "rich", "table", "dense").
const char *kindName(DocumentKind kind);
/// Parses a kind name; false when it names none.
bool parseKind(const std::string &name, DocumentKind &kind);

/// Writes a document of `kind` with at least `size` bytes to `path`; the same arguments always
/// give the same bytes. Returns the number of bytes written, 0 when the file cannot be written.
uint64_t writeDocument(DocumentKind kind, uint64_t size, const std::string &path);

} // namespace vtlbench

#endif
