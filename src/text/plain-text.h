// Plain body text of the UTF-8 form copied as the byte form copies it, with each byte from 0x80
// written as its UTF-8 bytes by a code page's table: sixteen bytes at a time where the
// processor has SSE2, stopping where the byte form's plain spans stop.
#ifndef VINTREL_TEXT_PLAIN_TEXT_H
#define VINTREL_TEXT_PLAIN_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bit-count.h"
#include "scan/byte-classes.h"
#include "scan/levels.h"
#include "scan/vector.h"

namespace vtl {

/// The UTF-8 bytes of one byte from 0x80 by a code page.
struct EncodedByte {
    char bytes[3];
    uint8_t length;
};

/// What copyPlainText did.
struct PlainText {
    std::size_t read;    ///< bytes of the input taken
    std::size_t written; ///< bytes of output written
    int previous;        ///< the last character written, 0x80 for one from 0x80
};

/// The room a copy needs beyond the bytes it writes: a block of sixteen bytes grows at most
/// threefold, and a block of sixteen is stored past its last character.
constexpr std::size_t plainTextSlack = 3 * 16 + 16;

namespace detail {

/// One byte at a time, from `p[i]` and `to[w]` on: stops at a byte that ends a plain run or
/// repeats a space, and with `leads` at a byte from 0x80, or when `to` has no room for a
/// character more.
inline PlainText copyPlainTextBytes(char *to, std::size_t room, const unsigned char *p,
                                    std::size_t i, std::size_t n, std::size_t w, int previous,
                                    const EncodedByte *high, bool leads) {
    for (; i < n && w + 3 <= room; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            if (leads)
                break;
            const EncodedByte &e = high[c - 0x80];
            std::memcpy(to + w, e.bytes, sizeof e.bytes);
            w += e.length;
            previous = 0x80;
            continue;
        }
        if (endsPlainRun(c) || repeatsSpace(previous, c))
            break;
        to[w++] = static_cast<char>(c);
        previous = c;
    }
    return PlainText{i, w, previous};
}

} // namespace detail

#if defined(VINTREL_SCAN_SSE2)

namespace detail {

/// The sixteen or thirty-two bytes of one block: those that stop a copy (with `leads` also the
/// bytes from 0x80), and those from 0x80.
struct BlockMasks {
    unsigned stops;
    unsigned highs;
    unsigned spaces;
};

inline BlockMasks masks16(__m128i v, unsigned previousSpace, bool leads) {
    const __m128i ends =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(scan::equals(v, '\\'), scan::equals(v, '{')),
                                  _mm_or_si128(scan::equals(v, '}'), scan::equals(v, '\n'))),
                     _mm_or_si128(scan::equals(v, '\r'), scan::equals(v, '\0')));
    const unsigned spaces = scan::mask(scan::equals(v, ' '));
    const unsigned highs = scan::mask(v);
    unsigned stops = scan::mask(ends) | (spaces & ((spaces << 1) | previousSpace));
    if (leads)
        stops |= highs;
    return BlockMasks{stops, highs, spaces};
}

/// Writes the `width` bytes of the block at `p[i]`, which holds high bytes and no stop, the
/// runs of bytes below 0x80 between them stored as blocks loaded where each starts (`store`
/// stores `width` bytes from an input position: the bytes after the block are there to load).
template <unsigned width, typename Store>
inline void writeHighBlock(char *to, std::size_t &w, const unsigned char *p, std::size_t i,
                           unsigned highs, const EncodedByte *high, Store store) {
    unsigned from = 0;
    for (unsigned left = highs; left != 0; left &= left - 1) {
        const unsigned at = lowestSetBit(left);
        store(to + w, p + i + from);
        w += at - from;
        const EncodedByte &e = high[p[i + at] - 0x80];
        std::memcpy(to + w, e.bytes, sizeof e.bytes);
        w += e.length;
        from = at + 1;
    }
    store(to + w, p + i + from);
    w += width - from;
}

/// Sixteen bytes at a time from `p[i]` and `to[w]` on, then a byte at a time.
inline PlainText copyPlainText16(char *to, std::size_t room, const unsigned char *p, std::size_t i,
                                 std::size_t n, std::size_t w, int previous,
                                 const EncodedByte *high, bool leads) {
    unsigned previousSpace = previous == ' ' ? 1u : 0u;
    const auto store = [](char *at, const unsigned char *from) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), scan::load(from));
    };
    while (i + 16 <= n && w + 16 + plainTextSlack <= room) {
        const __m128i v = scan::load(p + i);
        const BlockMasks m = masks16(v, previousSpace, leads);
        if (m.stops == 0 && i + 32 <= n) {
            writeHighBlock<16>(to, w, p, i, m.highs, high, store);
            i += 16;
            previous = p[i - 1] >= 0x80 ? 0x80 : p[i - 1];
            previousSpace = m.spaces >> 15;
            continue;
        }
        // The block is stored whole; the bytes before the first stop or high byte count.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + w), v);
        const unsigned first = lowestSetBit(m.stops | m.highs | 0x10000u);
        if (first == 16) {
            i += 16;
            w += 16;
            previousSpace = m.spaces >> 15;
            previous = p[i - 1];
            continue;
        }
        i += first;
        w += first;
        if (first > 0)
            previous = p[i - 1];
        if (((m.stops >> first) & 1u) != 0)
            return PlainText{i, w, previous};
        // A byte from 0x80, by the table; the next block starts after it.
        const EncodedByte &e = high[p[i] - 0x80];
        std::memcpy(to + w, e.bytes, sizeof e.bytes);
        w += e.length;
        previous = 0x80;
        previousSpace = 0;
        ++i;
    }
    return copyPlainTextBytes(to, room, p, i, n, w, previous, high, leads);
}

#if defined(VINTREL_SCAN_AVX2)
/// Thirty-two bytes at a time, then on as copyPlainText16.
__attribute__((target("avx2"))) inline PlainText
copyPlainText32(char *to, std::size_t room, const unsigned char *p, std::size_t n, int previous,
                const EncodedByte *high, bool leads) {
    std::size_t i = 0;
    std::size_t w = 0;
    unsigned previousSpace = previous == ' ' ? 1u : 0u;
    const auto store = [](char *at, const unsigned char *from) __attribute__((target("avx2"))) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), scan::load32(from));
    };
    while (i + 32 <= n && w + 32 + 4 * 32 <= room) {
        const __m256i v = scan::load32(p + i);
        const __m256i ends = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(scan::equals32(v, '\\'), scan::equals32(v, '{')),
                            _mm256_or_si256(scan::equals32(v, '}'), scan::equals32(v, '\n'))),
            _mm256_or_si256(scan::equals32(v, '\r'), scan::equals32(v, '\0')));
        const unsigned spaces = scan::mask32(scan::equals32(v, ' '));
        const unsigned highs = scan::mask32(v);
        unsigned stops = scan::mask32(ends) | (spaces & ((spaces << 1) | previousSpace));
        if (leads)
            stops |= highs;
        if (stops == 0 && highs != 0 && i + 64 <= n) {
            writeHighBlock<32>(to, w, p, i, highs, high, store);
            i += 32;
            previous = p[i - 1] >= 0x80 ? 0x80 : p[i - 1];
            previousSpace = spaces >> 31;
            continue;
        }
        // The block is stored whole; the bytes before the first stop or high byte count.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + w), v);
        const unsigned first = (stops | highs) == 0 ? 32 : lowestSetBit(stops | highs);
        if (first == 32) {
            i += 32;
            w += 32;
            previousSpace = spaces >> 31;
            previous = p[i - 1];
            continue;
        }
        i += first;
        w += first;
        if (first > 0)
            previous = p[i - 1];
        if (((stops >> first) & 1u) != 0)
            return PlainText{i, w, previous};
        const EncodedByte &e = high[p[i] - 0x80];
        std::memcpy(to + w, e.bytes, sizeof e.bytes);
        w += e.length;
        previous = 0x80;
        previousSpace = 0;
        ++i;
    }
    return copyPlainText16(to, room, p, i, n, w, previous, high, leads);
}
#endif

} // namespace detail

#endif

/// Copies the plain text at the start of `p[0..n)` into `to`, which has room for `room` bytes:
/// the bytes that the byte form would copy as they are, those below 0x80 as themselves and
/// those from 0x80 by `high`; with `leads` (a page of pairs) it stops at the first byte from
/// 0x80 instead. `previous` is the character written before. Bytes of `to` beyond those written
/// may be overwritten.
inline PlainText copyPlainText(char *to, std::size_t room, const unsigned char *p, std::size_t n,
                               int previous, const EncodedByte *high, bool leads) {
#if defined(VINTREL_SCAN_AVX2)
    if (scanWithAvx2)
        return detail::copyPlainText32(to, room, p, n, previous, high, leads);
#endif
#if defined(VINTREL_SCAN_SSE2)
    if (scanWithSse2)
        return detail::copyPlainText16(to, room, p, 0, n, 0, previous, high, leads);
#endif
    return detail::copyPlainTextBytes(to, room, p, 0, n, 0, previous, high, leads);
}

} // namespace vtl

#endif
