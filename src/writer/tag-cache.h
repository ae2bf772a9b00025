// The texts of formatted tags already written, kept for the next time the same tag is due.
#ifndef VINTREL_WRITER_TAG_CACHE_H
#define VINTREL_WRITER_TAG_CACHE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vtl {

/// The kinds of formatted tag whose whole text follows from one key: the value itself for the
/// indent and the size; for the font and the color, the number with the count of entries its
/// table holds.
enum TagKind : unsigned {
    TagIndent = 0,
    TagSize = 1,
    TagFont = 2,
    TagColor = 3,
    tagKindCount = 4,
};

/// A few texts of each kind, each in the slot its key hashes to; a text stored there replaces
/// the one before. A document uses few sizes, fonts and colors, and writes their tags again and
/// again.
class TagCache {
public:
    /// The longest text kept; longer ones are formatted each time.
    static constexpr std::size_t textCapacity = 55;

    struct Entry {
        uint64_t key = 0;
        uint8_t length = 0; ///< 0 while the slot is empty: no tag is empty
        char text[textCapacity] = {};
    };

    /// The entry holding the text of `kind` for `key`, or null.
    const Entry *find(TagKind kind, uint64_t key) const {
        const Entry &entry = slots[kind][slotOf(kind, key)];
        return entry.length != 0 && entry.key == key ? &entry : nullptr;
    }

    /// Keeps `text` as the text of `kind` for `key`, when it is short enough.
    void store(TagKind kind, uint64_t key, const char *text, std::size_t length) {
        if (length == 0 || length > textCapacity)
            return;
        Entry &entry = slots[kind][slotOf(kind, key)];
        entry.key = key;
        entry.length = static_cast<uint8_t>(length);
        std::memcpy(entry.text, text, length);
    }

private:
    static constexpr unsigned slotBits = 6;

    /// A font, color or size key's slot is its number's low bits: a document numbers its fonts
    /// and colors from 0 and uses a few sizes, which then never share a slot. An indent's value
    /// is any length and is hashed. Keys that share a slot cost only their formatting again.
    static std::size_t slotOf(TagKind kind, uint64_t key) {
        if (kind != TagIndent)
            return static_cast<std::size_t>(key) & ((std::size_t{1} << slotBits) - 1);
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - slotBits));
    }

    Entry slots[tagKindCount][std::size_t{1} << slotBits];
};

} // namespace vtl

#endif
