// Loads of a few bytes as one little-endian number, whatever the machine's byte order, from
// which the control-word index keys words.
#ifndef VINTREL_SCAN_LOAD_H
#define VINTREL_SCAN_LOAD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vtl {

/// Reads `length` bytes, up to eight, as a little-endian number whatever the machine's byte
/// order: byte `i` is bits `8 i` to `8 i + 7`, and the bytes beyond `length` are zero.
template <std::size_t length> inline uint64_t loadLittleEndian(const unsigned char *p) {
    static_assert(length > 0 && length <= 8, "one to eight bytes");
    uint64_t value = 0;
    std::memcpy(&value, p, length);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

/// Reads eight bytes as a little-endian number, whatever the machine's byte order.
inline uint64_t loadLittleEndian64(const unsigned char *p) { return loadLittleEndian<8>(p); }

} // namespace vtl

#endif
