// The control-word table, its compile-time lookup index, and the dispatcher that gives each
// control word its meaning.
#include "reader/control-words.h"

#include <array>
#include <cstring>
#include <iterator>
#include <utility>

#include "converter.h"
#include "format/properties.h"
#include "format/records.h"
#include "scan/byte-classes.h"

namespace vtl {

// clang-format off
constexpr ControlWord controlWords[] = {
//   keyword        default                pass   kind             index
    {"b",           1,                     false, KindProperty,    PropBold},
    {"ul",          1,                     false, KindProperty,    PropUnderline},
    {"i",           1,                     false, KindProperty,    PropItalic},
    {"li",          0,                     false, KindProperty,    PropLeftIndent},
    {"ri",          0,                     false, KindProperty,    PropRightIndent},
    {"fi",          0,                     false, KindProperty,    PropFirstIndent},
    {"cols",        1,                     false, KindProperty,    PropColumns},
    {"fs",          24,                    false, KindProperty,    PropFontSize},
    {"sbknone",     BreakNone,             true,  KindProperty,    PropBreakType},
    {"sbkcol",      BreakColumn,           true,  KindProperty,    PropBreakType},
    {"sbkeven",     BreakEvenPage,         true,  KindProperty,    PropBreakType},
    {"sbkodd",      BreakOddPage,          true,  KindProperty,    PropBreakType},
    {"sbkpage",     BreakPage,             true,  KindProperty,    PropBreakType},
    {"pgnx",        0,                     false, KindProperty,    PropPageNumberX},
    {"pgny",        0,                     false, KindProperty,    PropPageNumberY},
    {"pgndec",      PageNumberDecimal,     true,  KindProperty,    PropPageNumberFormat},
    {"pgnucrm",     PageNumberUpperRoman,  true,  KindProperty,    PropPageNumberFormat},
    {"pgnlcrm",     PageNumberLowerRoman,  true,  KindProperty,    PropPageNumberFormat},
    {"pgnucltr",    PageNumberUpperLetter, true,  KindProperty,    PropPageNumberFormat},
    {"pgnlcltr",    PageNumberLowerLetter, true,  KindProperty,    PropPageNumberFormat},
    {"qc",          JustifyCenter,         true,  KindProperty,    PropJustification},
    {"ql",          JustifyLeft,           true,  KindProperty,    PropJustification},
    {"qr",          JustifyRight,          true,  KindProperty,    PropJustification},
    {"qj",          JustifyFull,           true,  KindProperty,    PropJustification},
    {"paperw",      12240,                 false, KindProperty,    PropPaperWidth},
    {"paperh",      15480,                 false, KindProperty,    PropPaperHeight},
    {"margl",       1800,                  false, KindProperty,    PropMarginLeft},
    {"margr",       1800,                  false, KindProperty,    PropMarginRight},
    {"margt",       1440,                  false, KindProperty,    PropMarginTop},
    {"margb",       1440,                  false, KindProperty,    PropMarginBottom},
    {"pgnstart",    1,                     true,  KindProperty,    PropPageNumberStart},
    {"facingp",     1,                     true,  KindProperty,    PropFacingPages},
    {"landscape",   1,                     true,  KindProperty,    PropLandscape},
    {"par",         0,                     false, KindChar,        '\n'},
    {"line",        0,                     false, KindChar,        '\n'},
    {"\n",          0,                     false, KindChar,        '\n'},
    {"\r",          0,                     false, KindChar,        '\n'},
    {"tab",         0,                     false, KindChar,        '\t'},
    {"ldblquote",   0,                     false, KindChar,        '"'},
    {"rdblquote",   0,                     false, KindChar,        '"'},
    {"bin",         0,                     false, KindSpecial,     SpecialBinary},
    {"*",           0,                     false, KindSpecial,     SpecialSkipIfUnknown},
    {"'",           0,                     false, KindSpecial,     SpecialHex},
    {"author",      0,                     false, KindDestination, DestCodeSkip},
    {"buptim",      0,                     false, KindDestination, DestCodeSkip},
    {"colortbl",    0,                     false, KindDestination, DestCodeColorTable},
    {"comment",     0,                     false, KindDestination, DestCodeSkip},
    {"creatim",     0,                     false, KindDestination, DestCodeSkip},
    {"doccomm",     0,                     false, KindDestination, DestCodeSkip},
    {"fonttbl",     0,                     false, KindDestination, DestCodeFontTable},
    {"footer",      0,                     false, KindDestination, DestCodeSkip},
    {"footerf",     0,                     false, KindDestination, DestCodeSkip},
    {"footerl",     0,                     false, KindDestination, DestCodeSkip},
    {"footerr",     0,                     false, KindDestination, DestCodeSkip},
    {"footnote",    0,                     false, KindDestination, DestCodeSkip},
    {"ftncn",       0,                     false, KindDestination, DestCodeSkip},
    {"ftnsep",      0,                     false, KindDestination, DestCodeSkip},
    {"ftnsepc",     0,                     false, KindDestination, DestCodeSkip},
    {"header",      0,                     false, KindDestination, DestCodeSkip},
    {"headerf",     0,                     false, KindDestination, DestCodeSkip},
    {"headerl",     0,                     false, KindDestination, DestCodeSkip},
    {"headerr",     0,                     false, KindDestination, DestCodeSkip},
    {"info",        0,                     false, KindDestination, DestCodeSkip},
    {"keywords",    0,                     false, KindDestination, DestCodeSkip},
    {"operator",    0,                     false, KindDestination, DestCodeSkip},
    {"pict",        0,                     false, KindDestination, DestCodeSkip},
    {"printim",     0,                     false, KindDestination, DestCodeSkip},
    {"private1",    0,                     false, KindDestination, DestCodeSkip},
    {"revtim",      0,                     false, KindDestination, DestCodeSkip},
    {"rxe",         0,                     false, KindDestination, DestCodeSkip},
    {"stylesheet",  0,                     false, KindDestination, DestCodeSkip},
    {"subject",     0,                     false, KindDestination, DestCodeSkip},
    {"tc",          0,                     false, KindDestination, DestCodeSkip},
    {"title",       0,                     false, KindDestination, DestCodeSkip},
    {"txe",         0,                     false, KindDestination, DestCodeSkip},
    {"xe",          0,                     false, KindDestination, DestCodeSkip},
    {"{",           0,                     false, KindChar,        '{'},
    {"}",           0,                     false, KindChar,        '}'},
    {"\\",          0,                     false, KindChar,        '\\'},
    {"~",           0,                     false, KindSpecial,     SpecialNonBreakingSpace},
    {"pard",        0,                     false, KindProperty,    PropParaReset},
    {"plain",       0,                     false, KindProperty,    PropCharReset},
    {"sectd",       0,                     false, KindProperty,    PropSectReset},
    {"intbl",       1,                     true,  KindProperty,    PropInTable},
    {"trowd",       1,                     false, KindSpecial,     SpecialRowDefaults},
    {"cellx",       1,                     false, KindSpecial,     SpecialCellBoundary},
    {"row",         1,                     false, KindSpecial,     SpecialEndRow},
    {"cell",        1,                     false, KindSpecial,     SpecialEndCell},
    {"clmgf",       1,                     false, KindSpecial,     SpecialMergeFirst},
    {"clmrg",       1,                     false, KindSpecial,     SpecialMerge},
    {"clvmgf",      1,                     false, KindSpecial,     SpecialVertFirst},
    {"clvmrg",      1,                     false, KindSpecial,     SpecialVertMerge},
    {"lastrow",     1,                     false, KindSpecial,     SpecialLastRow},
    {"f",           1,                     false, KindProperty,    PropFont},
    {"cb",          0,                     false, KindProperty,    PropBackColor},
    {"cf",          0,                     false, KindProperty,    PropForeColor},
    {"red",         0,                     false, KindSpecial,     SpecialRed},
    {"green",       0,                     false, KindSpecial,     SpecialGreen},
    {"blue",        0,                     false, KindSpecial,     SpecialBlue},
    {"froman",      0,                     false, KindSpecial,     SpecialFamilyRoman},
    {"fswiss",      0,                     false, KindSpecial,     SpecialFamilySwiss},
    {"fnil",        0,                     false, KindSpecial,     SpecialFamilyNil},
    {"fmodern",     0,                     false, KindSpecial,     SpecialFamilyModern},
    {"fscript",     0,                     false, KindSpecial,     SpecialFamilyScript},
    {"fdecor",      0,                     false, KindSpecial,     SpecialFamilyDecor},
    {"ftech",       0,                     false, KindSpecial,     SpecialFamilyTech},
    {"fbidi",       0,                     false, KindSpecial,     SpecialFamilyBidi},
};
// clang-format on
static_assert(std::size(controlWords) == controlWordCount, "a row for every control word");

// The words that only the UTF-8 form reads; the byte form never looks them up, so they are no
// words of its reader. A word without its number: \u and \ansicpg do nothing, \uc counts 0.
// clang-format off
constexpr ControlWord textWords[] = {
//   keyword        default                pass   kind             index
    {"u",           0,                     false, KindText,        TextUnicode},
    {"uc",          0,                     false, KindText,        TextFallbackCount},
    {"ansicpg",     0,                     false, KindText,        TextDocumentPage},
    {"ansi",        1252,                  true,  KindText,        TextDocumentPage},
    {"mac",         10000,                 true,  KindText,        TextDocumentPage},
    {"pc",          437,                   true,  KindText,        TextDocumentPage},
    {"pca",         850,                   true,  KindText,        TextDocumentPage},
    {"fcharset",    0,                     false, KindText,        TextFontCharset},
};
// clang-format on
static_assert(std::size(textWords) == textWordCount, "a row for every text word");

namespace {

// The lookup indexes are filled at compile time from the tables above, so the tables stay the one
// place that says what a word means.

constexpr std::size_t keywordLength(const char *s) {
    // Counts by hand because std::strlen is no constant expression in standard C++, while
    // buildIndex needs the length at compile time. The terminating zero is not counted, so "par"
    // gives 3.
    std::size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

// Packs a word into two 64-bit numbers, the first byte lowest, so that words are compared as
// integers. "par" gives low 0x726170 and high 0. "stylesheet" puts "styleshe" in low and "et" in
// high, as 0x7465. A word may have at most 16 bytes: a 17th would shift by 64, which C++ leaves
// undefined. The static_asserts on `longest` below keep the tables within that.
constexpr WordKey keywordKey(const char *s, std::size_t length) {
    WordKey key{0, 0};
    for (std::size_t i = 0; i < length; ++i) {
        // The cast to unsigned char keeps a byte from 0x80 from being sign-extended where char is
        // signed, which would set the bits of all the bytes above it.
        const uint64_t byte = static_cast<unsigned char>(s[i]);
        if (i < 8)
            key.low |= byte << (8 * i);
        else
            key.high |= byte << (8 * (i - 8));
    }
    // The places past the end of the word stay zero, so a word padded with zero bytes gives the
    // same key. The key alone does not tell a short word from one that ends in zero bytes, which
    // is why the length is kept and compared beside it.
    return key;
}

// Walks both words while they agree and compares the bytes where it stopped, which are equal only
// when both words ended there. For "b" and "bin" it stops at 1, where the zero differs from 'i',
// so they are different words although one starts the other.
constexpr bool sameKeyword(const char *a, const char *b) {
    std::size_t i = 0;
    while (a[i] != '\0' && a[i] == b[i])
        ++i;
    return a[i] == b[i];
}

/// The rows an index is built over: the control words, then with `text` the text words.
template <bool text> struct IndexedRows {
    // The text words come after the control words, so a control word has the same row number in
    // both indexes.
    static constexpr std::size_t count = controlWordCount + (text ? textWordCount : 0);
    static constexpr const ControlWord &row(std::size_t at) {
        return at < controlWordCount ? controlWords[at] : textWords[at - controlWordCount];
    }
};

// Compares each row with the rows after it, so each pair is seen once. A repeated keyword would
// fall into the same slot under every multiplier and buildIndex could not succeed; this check
// gives that mistake a message of its own.
template <bool text> constexpr bool keywordsUnique() {
    using Rows = IndexedRows<text>;
    for (std::size_t row = 0; row < Rows::count; ++row) {
        for (std::size_t other = row + 1; other < Rows::count; ++other) {
            if (sameKeyword(Rows::row(row).keyword, Rows::row(other).keyword))
                return false;
        }
    }
    return true;
}

// A well-mixed odd multiplier for each attempt at a perfect hash.
constexpr uint64_t candidateMultiplier(uint64_t attempt) {
    // Spreads consecutive attempt numbers over all 64 bits, so that each attempt places the words
    // in a quite different way. The arithmetic is unsigned and wraps modulo 2^64 by design.
    uint64_t z = attempt * 0x9E3779B97F4A7C15ull + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // Setting the lowest bit makes the multiplier odd. Multiplying by an odd number modulo 2^64
    // can be undone, so different inputs keep different products; an even one would throw away the
    // top bits of its input.
    return (z ^ (z >> 31)) | 1u;
}

// Equal only when the length agrees too, since the zero padding of a key does not show where its
// word ended.
template <typename RowKey> constexpr bool sameKey(const RowKey &a, const RowKey &b) {
    return a.length == b.length && a.key.low == b.key.low && a.key.high == b.key.high;
}

// Builds the index in three steps: the key of each row, then the search for a multiplier under
// which no two rows share a slot, then the slot keys that a lookup reads. It runs in the compiler,
// so a larger table costs build time rather than time in a conversion.
template <bool text> constexpr WordIndex<IndexedRows<text>::count> buildIndex() {
    using Rows = IndexedRows<text>;
    using Index = WordIndex<Rows::count>;
    Index index{};
    for (std::size_t row = 0; row < Rows::count; ++row) {
        const std::size_t length = keywordLength(Rows::row(row).keyword);
        index.keys[row] =
            typename Index::RowKey{keywordKey(Rows::row(row).keyword, length), length};
        // The longest keyword is recorded so that the static_asserts below can hold it against
        // longestKeyword and against the 16 bytes of a key.
        index.longest = length > index.longest ? length : index.longest;
    }
    // The row that empty slots point to. Its length is the largest size_t, which no word has, so a
    // word that falls into an empty slot differs from it in length, whatever its bytes are.
    index.keys[Index::noRow] = typename Index::RowKey{{0, 0}, ~std::size_t{0}};
    // Multipliers are tried in turn until one gives every keyword a slot of its own; every
    // keyword is distinct, so two in one slot are a collision. A slot holds the attempt that
    // last filled it, so that no attempt has to clear the slots.
    uint16_t filledBy[Index::slotCount] = {};
    uint8_t rowOf[Index::slotCount] = {};
    // Attempts start at 1 because 0 in filledBy means a slot not filled yet. The counter has 16
    // bits: after 65535 it wraps to 0, which ends the loop, so the search is finite even when no
    // multiplier fits.
    for (uint16_t attempt = 1; attempt != 0; ++attempt) {
        index.multiplier = candidateMultiplier(attempt);
        bool collides = false;
        for (std::size_t row = 0; row < Rows::count && !collides; ++row) {
            const typename Index::RowKey &key = index.keys[row];
            // The slot depends on the first eight bytes and the length alone. Two keywords alike
            // in both would collide under every multiplier, even if they differed from the ninth
            // byte on, so a new long keyword must differ from the others in one of the two.
            const std::size_t slot = index.slotOf(key.key.low, key.length);
            // The slot must be tested before it is marked. In attempt 5, a slot marked 5 was taken
            // by an earlier row of this attempt, while one marked 3 is left over from a failed
            // attempt and counts as free.
            collides = filledBy[slot] == attempt;
            filledBy[slot] = attempt;
            // A row number must fit in one byte. One above 255 would be cut here, and
            // findsEveryKeyword would then fail, as the slot would name another row.
            rowOf[slot] = static_cast<uint8_t>(row);
        }
        if (collides)
            continue;
        for (std::size_t slot = 0; slot < Index::slotCount; ++slot) {
            // Rows left in a slot by failed attempts are still in rowOf. Without this reset a slot
            // that the successful attempt did not fill would keep naming such a row.
            if (filledBy[slot] != attempt)
                rowOf[slot] = Index::noRow;
            // The first eight bytes and the length of the slot's key beside its row, so that a
            // lookup reads one place before it knows whether the word is a keyword.
            const typename Index::RowKey &key = index.keys[rowOf[slot]];
            // An empty slot gets the key of the noRow entry, its length cut to 32 bits:
            // 0xFFFFFFFF, still longer than any keyword.
            index.slotKeys[slot] = typename Index::SlotKey{
                key.key.low, static_cast<uint32_t>(key.length), rowOf[slot]};
        }
        return index;
    }
    // Reached when every attempt collided. The slot keys have not been filled then, so
    // findsEveryKeyword returns false and its static_assert stops the build.
    return index;
}

// True when a lookup of every keyword finds its row.
template <bool text>
constexpr bool findsEveryKeyword(const WordIndex<IndexedRows<text>::count> &index) {
    // Takes the path of a lookup for each row: from the key to the slot, from the slot to the row.
    // It also holds the copy in the slot against the full key, so that the two places that keep a
    // word's first bytes and length cannot disagree.
    for (std::size_t row = 0; row < IndexedRows<text>::count; ++row) {
        const auto &key = index.keys[row];
        const std::size_t slot = index.slotOf(key.key.low, key.length);
        const auto &slotKey = index.slotKeys[slot];
        if (slotKey.row != row || !sameKey(index.keys[slotKey.row], key) ||
            slotKey.low != key.key.low || slotKey.length != key.length)
            return false;
    }
    return true;
}

// Expands the row numbers 0, 1, 2 and so on into the addresses of the rows, in the order
// IndexedRows gives them. The row number found through the text form's index is thus the place of
// its ControlWord here, though the rows lie in two tables. The tables have static storage, so
// their addresses are constants.
template <std::size_t... rows>
constexpr std::array<const ControlWord *, sizeof...(rows)>
textFormRows(std::index_sequence<rows...>) {
    return {&IndexedRows<true>::row(rows)...};
}

} // namespace

// Checked before the indexes are built, as buildIndex relies on every keyword being distinct.
static_assert(keywordsUnique<false>(), "every keyword has one row");
// Covers both tables together. It is also what lets dispatchControlWord search them one after the
// other without the order changing what a word means.
static_assert(keywordsUnique<true>(), "no text word is a control word");

constexpr ControlWordIndex controlWordIndex = buildIndex<false>();
static_assert(findsEveryKeyword<false>(controlWordIndex),
              "no multiplier tried gives a perfect hash");
// findControlWord turns away names longer than longestKeyword before any search. A smaller value
// would make the longest keywords impossible to find, so the constant must change whenever a
// longer or shorter word becomes the longest.
static_assert(controlWordIndex.longest == longestKeyword);
// The same limit protects the 16-byte buffer in findControlWord, into which a name of up to
// longestKeyword bytes is copied.
static_assert(longestKeyword <= 16, "a key holds 16 bytes");

// An index of its own over both tables, so that in the UTF-8 form one lookup finds a word of
// either. The byte form's index does not hold the text words, and for it they stay unknown.
constexpr TextFormWordIndex textFormWordIndex = buildIndex<true>();
static_assert(findsEveryKeyword<true>(textFormWordIndex),
              "no multiplier tried gives a perfect hash of the text form's words");
static_assert(textFormWordIndex.longest <= 16, "a key holds 16 bytes");
// The length of the array comes from the same two counts as IndexedRows<true>::count, so every row
// number of the index has an entry here.
constexpr std::array<const ControlWord *, controlWordCount + textWordCount> textFormWordRows =
    textFormRows(std::make_index_sequence<controlWordCount + textWordCount>{});

// Finds the row of a name given by its length, which needs no terminating zero; null when the name
// is no control word. The length test comes first because the copy below has room for 16 bytes.
const ControlWord *findControlWord(const char *name, std::size_t length) {
    if (length > longestKeyword)
        return nullptr;
    // Without the fast paths the table is searched row by row. The lengths are compared before the
    // bytes, so memcmp does not read past the end of a shorter keyword, and "b" does not match the
    // start of "bin".
    if constexpr (!fastPaths) {
        for (const ControlWord &row : controlWords)
            if (std::strlen(row.keyword) == length && std::memcmp(row.keyword, name, length) == 0)
                return &row;
        return nullptr;
    }
    // The zeros after the name match the zeros keywordKey leaves in the unused places of a key.
    // Bytes left undefined there would make a short keyword differ from its own row.
    unsigned char padded[16] = {};
    std::memcpy(padded, name, length);
    return findControlWordPadded(padded, length);
}

// A plain search is enough for this short table, which dispatchControlWord asks only after the
// control words have failed to match. Null means that the word is unknown in the UTF-8 form too.
const ControlWord *findTextWord(const char *name, std::size_t length) {
    for (const ControlWord &row : textWords)
        if (std::strlen(row.keyword) == length && std::memcmp(row.keyword, name, length) == 0)
            return &row;
    return nullptr;
}

// Looks a word up by name and hands on its row. A text word goes to dispatchTextWord instead of
// dispatchRow, which would clear skipIfUnknown first and has no meaning for such a row.
ConversionResult RtfConverter::dispatchControlWord(const char *name, std::size_t length,
                                                   int32_t param, bool hasParam) {
    const ControlWord *row = findControlWord(name, length);
    if (row == nullptr && decodesText) {
        if (const ControlWord *text = findTextWord(name, length))
            return dispatchTextWord(text, param, hasParam);
    }
    return dispatchRow(row, param, hasParam);
}

// Carries out a row already found, or a null row for an unknown word. The number is settled here
// once, and the kind of the row then decides which method reads its index: as a character, a
// destination code, a property or a special action.
ConversionResult RtfConverter::dispatchRow(const ControlWord *row, int32_t param, bool hasParam) {
    // An unknown word leaves before skipIfUnknown is cleared, so ignoreUnknownWord() can still see
    // whether \* stood before it.
    if (row == nullptr) {
        ignoreUnknownWord();
        return ResultOk;
    }
    // A known word uses up the \* before it: in {\*\fonttbl the flag set by \* is cleared when
    // \fonttbl arrives. This must come before the switch, because \* is itself a row and sets the
    // flag there; cleared afterwards, the flag would be lost at once.
    skipIfUnknown = false;
    // The number in the document counts only if the row allows it. \b0 gives 0 and turns bold off,
    // \b alone gives its default 1, and \fs alone gives 24. \qc5 still gives JustifyCenter, since
    // for rows with passDefault the default is the meaning of the word and not a number to
    // replace.
    const int32_t value = (row->passDefault || !hasParam) ? row->defaultValue : param;
    switch (row->kind) {
    case KindChar:
        return handleChar(row->index);
    case KindDestination:
        return changeDestination(row->index);
    case KindProperty:
        return applyProperty(row->index, value);
    case KindSpecial:
        return applySpecial(row->index, value);
    case KindText:
        // dispatchTextWord takes these rows, before the \* they may follow is forgotten.
        break;
    }
    // Ends the conversion for a row whose kind has no action here: an error in the tables, not in
    // the document.
    return ResultBadTableEntry;
}

ConversionResult RtfConverter::changeDestination(int32_t index) {
    // A destination inside a skipped one stays skipped. Without this, a \fonttbl within \info
    // would switch from skipping to reading a font table.
    if (destination == DestSkip)
        return ResultOk;
    switch (index) {
    case DestCodeFontTable:
        destination = DestFontTable;
        break;
    case DestCodeColorTable:
        destination = DestColorTable;
        break;
    // Every destination in the table other than the font and color tables has DestCodeSkip and
    // arrives here, so the contents of \header or \footnote are not read as body text.
    default:
        destination = DestSkip;
        break;
    }
    return ResultOk;
}

namespace {

// \trowd, \cellx, \row, \cell and the cell flags: what the table collector gathers.
void applyTableAction(MarkupWriter &table, int32_t action, int32_t value) {
    // Of these actions only the cell boundary uses the number: \cellx5000 passes 5000. No result
    // is taken from the collector here; applySpecial asks overBudget() afterwards, which is how a
    // shortage of memory ends the conversion.
    switch (action) {
    case SpecialRowDefaults:
        table.rowDefaults();
        break;
    case SpecialCellBoundary:
        table.cellBoundary(value);
        break;
    case SpecialEndRow:
        table.endRow();
        break;
    case SpecialEndCell:
        table.endCell();
        break;
    case SpecialVertFirst:
        table.vertFirst();
        break;
    case SpecialVertMerge:
        table.vertMerge();
        break;
    case SpecialLastRow:
        table.lastRow();
        break;
    default: // \clmgf and \clmrg change nothing
        break;
    }
}

// \red, \green and \blue: a component of the color being built.
void applyColorAction(ColorTable &colors, int32_t action, int32_t value) {
    // The default case stands for blue, as applySpecial passes no other actions than the three
    // components. A component word without a number gives 0, its default in the table.
    switch (action) {
    case SpecialRed:
        colors.setRed(value);
        break;
    case SpecialGreen:
        colors.setGreen(value);
        break;
    default:
        colors.setBlue(value);
        break;
    }
}

// The generic family that a family word gives the font being built.
FontFamily familyOf(int32_t action) {
    // \fnil has no case of its own and takes the default, which gives it FamilyNil.
    switch (action) {
    case SpecialFamilyRoman:
        return FamilyRoman;
    case SpecialFamilySwiss:
        return FamilySwiss;
    case SpecialFamilyModern:
        return FamilyModern;
    case SpecialFamilyScript:
        return FamilyScript;
    case SpecialFamilyDecor:
        return FamilyDecor;
    case SpecialFamilyTech:
        return FamilyTech;
    case SpecialFamilyBidi:
        return FamilyBidi;
    default:
        return FamilyNil;
    }
}

} // namespace

// Carries out the words whose effect is more than a property or a character, by passing them to
// the scanner state, the table collector, the color table, the font table or the writer. The value
// is the number dispatchRow settled, which the table and color words use; \bin reads its count by
// itself.
ConversionResult RtfConverter::applySpecial(int32_t index, int32_t value) {
    // Inside a skipped destination only \bin acts, so that its data cannot be taken for braces.
    if (destination == DestSkip && index != SpecialBinary)
        return ResultOk;
    switch (index) {
    case SpecialBinary:
        startBinary();
        break;
    case SpecialHex:
        startEscape();
        break;
    case SpecialSkipIfUnknown:
        // dispatchRow has just cleared the flag for \* as for any known word, so it is set from
        // here until the next word arrives.
        skipIfUnknown = true;
        break;
    case SpecialRowDefaults:
    case SpecialCellBoundary:
    case SpecialEndRow:
    case SpecialEndCell:
    case SpecialMergeFirst:
    case SpecialMerge:
    case SpecialVertFirst:
    case SpecialVertMerge:
    case SpecialLastRow:
        // \clmgf and \clmrg are listed although they change nothing: without a case they would
        // fall to the default and end the conversion with an error.
        applyTableAction(writer, index, value);
        break;
    case SpecialRed:
    case SpecialGreen:
    case SpecialBlue:
        applyColorAction(colorTable, index, value);
        break;
    case SpecialFamilyRoman:
    case SpecialFamilySwiss:
    case SpecialFamilyNil:
    case SpecialFamilyModern:
    case SpecialFamilyScript:
    case SpecialFamilyDecor:
    case SpecialFamilyTech:
    case SpecialFamilyBidi:
        fontTable.setFamily(familyOf(index));
        break;
    case SpecialNonBreakingSpace:
        (void)writer.writeNonBreakingSpace();
        break;
    default:
        // A special row that has no case here is a mistake in the table. It is reported instead of
        // being passed over, so a new action needs its case as well as its row.
        return ResultBadTableEntry;
    }
    // The table collector keeps no limit of its own beyond its memory budget; running past it
    // ends the conversion like any other exhaustion of memory.
    if (writer.overBudget())
        return ResultOutOfMemory;
    return ResultOk;
}

// Starts the raw data that follows \bin. The count is read from longParam after
// takePendingNumber(), not from the value given to applySpecial. \bin5 sets binCount to 5 and
// switches the scanner to binary mode, where a brace among the data is no group mark.
void RtfConverter::startBinary() {
    takePendingNumber();
    binCount = longParam;
    // A count of zero or less makes no byte data; entering binary mode for it would swallow the
    // next byte, which may be the brace that closes the group.
    if (binCount > 0)
        scanState = ScanBinary;
}

// Has the scanner read what follows \' as the digits of an escape. applySpecial does not come here
// inside a skipped destination, so an escape there leaves the scanner state as it is.
void RtfConverter::startEscape() {
    // Each escape starts afresh, so a digit left over from an escape cut off by a group cannot
    // leak into this one.
    scanState = ScanHex;
    clearEscape();
}

} // namespace vtl
