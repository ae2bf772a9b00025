// Plain body text of the UTF-8 form, copied as the byte form copies it: the spans of bytes below
// 0x80 that the byte form would copy as they are, and mixed text with each byte from 0x80
// written as its UTF-8 bytes by a code page's table; sixteen bytes at a time where the processor
// has SSE2, thirty-two where it runs AVX2 (the characters of a Latin page packed by AVX-512
// where it runs that too), stopping where the byte form's plain spans stop.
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

/// The character written last once the bytes `p[0..i)` are, `before` being the one before them:
/// a copy writes every byte it takes, as itself or as the UTF-8 bytes of a byte from 0x80.
inline int previousAfter(const unsigned char *p, std::size_t i, int before) {
    if (i == 0)
        return before;
    return p[i - 1] >= 0x80 ? 0x80 : p[i - 1];
}

/// One byte at a time, from `p[i]` on to `p[n]`: the index of the first byte from 0x80 or that
/// ends a plain run or repeats a space. With `copy`, the bytes before it are copied to `to`.
template <bool copy>
inline std::size_t scanAsciiBytes(char *to, const unsigned char *p, std::size_t i, std::size_t n,
                                  int previous) {
    for (; i < n; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x80 || endsPlainRun(c) || repeatsSpace(previous, c))
            break;
        previous = c;
        if constexpr (copy)
            to[i] = static_cast<char>(c);
    }
    return i;
}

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

/// Writes the first `count` bytes of the block of `width` bytes at `p[i]`, which hold the bytes
/// from 0x80 of `highs` and no stop: the runs of bytes below 0x80 between them copied as blocks
/// of `width` bytes loaded where each starts (the bytes after the block are there to load).
template <unsigned width>
[[gnu::always_inline]] inline void writeHighBlock(char *to, std::size_t &w, const unsigned char *p,
                                                  std::size_t i, unsigned highs, unsigned count,
                                                  const EncodedByte *high) {
    unsigned from = 0;
    for (unsigned left = highs; left != 0; left &= left - 1) {
        const unsigned at = lowestSetBit(left);
        std::memcpy(to + w, p + i + from, width);
        w += at - from;
        const EncodedByte &e = high[p[i + at] & 0x7Fu]; // a byte from 0x80
        std::memcpy(to + w, e.bytes, sizeof e.bytes);
        w += e.length;
        from = at + 1;
    }
    std::memcpy(to + w, p + i + from, width);
    w += count - from;
}

/// The bits of the first `count` bytes of a block of `width`.
template <unsigned width> constexpr unsigned firstBytes(unsigned count) {
    return count >= width ? ~0u >> (32 - width) : (1u << count) - 1;
}

} // namespace detail

#if defined(VINTREL_SCAN_SSE2)

namespace detail {

/// The sixteen bytes of one block: those that stop a copy (with `leads` also the bytes from
/// 0x80), the bytes from 0x80 and the spaces.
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

/// scanAsciiBytes sixteen bytes at a time, then a byte at a time.
template <bool copy>
inline std::size_t scanAsciiSpan16(char *to, const unsigned char *p, std::size_t i, std::size_t n,
                                   int previous) {
    unsigned previousSpace = previousAfter(p, i, previous) == ' ' ? 1u : 0u;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = scan::load(p + i);
        if constexpr (copy)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), v);
        const BlockMasks m = masks16(v, previousSpace, true);
        if (m.stops != 0)
            return i + lowestSetBit(m.stops);
        previousSpace = m.spaces >> 15;
    }
    return scanAsciiBytes<copy>(to, p, i, n, previousAfter(p, i, previous));
}

/// Sixteen bytes at a time from `p[i]` and `to[w]` on, then a byte at a time.
inline PlainText copyPlainText16(char *to, std::size_t room, const unsigned char *p, std::size_t i,
                                 std::size_t n, std::size_t w, int previous,
                                 const EncodedByte *high, bool leads) {
    unsigned previousSpace = previousAfter(p, i, previous) == ' ' ? 1u : 0u;
    while (i + 16 <= n && w + 16 + plainTextSlack <= room) {
        const __m128i v = scan::load(p + i);
        const BlockMasks m = masks16(v, previousSpace, leads);
        // The block is stored whole; the bytes before the first stop or high byte count.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + w), v);
        previousSpace = m.spaces >> 15;
        if ((m.stops | m.highs) == 0) {
            i += 16;
            w += 16;
            continue;
        }
        if (i + 32 <= n) {
            // The bytes up to the first stop, each from 0x80 by the table.
            const unsigned count = m.stops == 0 ? 16 : lowestSetBit(m.stops);
            const unsigned highs = m.highs & firstBytes<16>(count);
            if (highs == 0)
                w += count;
            else
                writeHighBlock<16>(to, w, p, i, highs, count, high);
            i += count;
            if (m.stops != 0)
                return PlainText{i, w, previousAfter(p, i, previous)};
            continue;
        }
        const unsigned first = lowestSetBit(m.stops | m.highs);
        i += first;
        w += first;
        if (((m.stops >> first) & 1u) != 0)
            return PlainText{i, w, previousAfter(p, i, previous)};
        // A byte from 0x80, by the table; the next block starts after it.
        const EncodedByte &e = high[p[i] & 0x7Fu]; // a byte from 0x80
        std::memcpy(to + w, e.bytes, sizeof e.bytes);
        w += e.length;
        previousSpace = 0;
        ++i;
    }
    return copyPlainTextBytes(to, room, p, i, n, w, previousAfter(p, i, previous), high, leads);
}

#if defined(VINTREL_SCAN_AVX2)

/// For the bytes from 0x80 of eight bytes, by their mask: the order of the bytes to keep of the
/// sixteen that interleave each byte's first and second UTF-8 byte (the second is kept for those
/// from 0x80 alone); eight and their number of bits.
struct LatinOrders {
    alignas(16) uint8_t order[256][16];
};

constexpr LatinOrders makeLatinOrders() {
    LatinOrders orders{};
    for (unsigned highs = 0; highs < 256; ++highs) {
        unsigned at = 0;
        for (unsigned byte = 0; byte < 8; ++byte) {
            orders.order[highs][at++] = static_cast<uint8_t>(2 * byte);
            if (((highs >> byte) & 1u) != 0)
                orders.order[highs][at++] = static_cast<uint8_t>(2 * byte + 1);
        }
        while (at < 16)
            orders.order[highs][at++] = 0x80;
    }
    return orders;
}

inline constexpr LatinOrders latinOrders = makeLatinOrders();

/// The constants of writeLatin32, made once for a copy.
struct LatinConstants {
    __m256i topBits;
    __m256i leadBits;
    __m256i lowBits;
};

__attribute__((target("avx2"))) inline LatinConstants latinConstants() {
    return LatinConstants{_mm256_set1_epi8(0x03), _mm256_set1_epi8(static_cast<char>(0xC0)),
                          _mm256_set1_epi8(static_cast<char>(0xBF))};
}

/// Writes thirty-two bytes `v`, each below 0x80 or from 0xA0, whose bytes from 0x80 are `highs`,
/// of a page whose bytes from 0xA0 are the characters U+00A0 to U+00FF: their UTF-8 bytes are
/// two, worked out from the byte itself.
__attribute__((target("avx2,popcnt"))) inline void
writeLatin32(char *to, std::size_t &w, __m256i v, unsigned highs, const LatinConstants &k) {
    // The first byte of a character from U+0080 is 0xC0 and the byte's top two bits, the second
    // 0x80 and its low six bits.
    const __m256i lead =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 6), k.topBits), k.leadBits);
    const __m256i first = _mm256_blendv_epi8(v, lead, v);
    const __m256i second = _mm256_and_si256(v, k.lowBits);
    // Each half of a register holds its eight bytes' pairs: bytes 0-7 and 16-23 in `low`, 8-15
    // and 24-31 in `high`.
    const __m256i low = _mm256_unpacklo_epi8(first, second);
    const __m256i high = _mm256_unpackhi_epi8(first, second);
    const unsigned eights[4] = {highs & 0xFFu, (highs >> 8) & 0xFFu, (highs >> 16) & 0xFFu,
                                highs >> 24};
    const auto order = [](unsigned bits) {
        return _mm_load_si128(reinterpret_cast<const __m128i *>(latinOrders.order[bits]));
    };
    const __m256i lowOrder =
        _mm256_inserti128_si256(_mm256_castsi128_si256(order(eights[0])), order(eights[2]), 1);
    const __m256i highOrder =
        _mm256_inserti128_si256(_mm256_castsi128_si256(order(eights[1])), order(eights[3]), 1);
    const __m256i lowBytes = _mm256_shuffle_epi8(low, lowOrder);
    const __m256i highBytes = _mm256_shuffle_epi8(high, highOrder);
    const __m128i pieces[4] = {_mm256_castsi256_si128(lowBytes), _mm256_castsi256_si128(highBytes),
                               _mm256_extracti128_si256(lowBytes, 1),
                               _mm256_extracti128_si256(highBytes, 1)};
    for (unsigned piece = 0; piece < 4; ++piece) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + w), pieces[piece]);
        w += 8 + static_cast<unsigned>(__builtin_popcount(eights[piece]));
    }
}

/// writeLatin32 by AVX-512: each byte widened to sixteen bits, those from 0x80 made their two
/// UTF-8 bytes, and the bytes that are characters' bytes packed together in one store of 64.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"))) inline void
writeLatin32Packed(char *to, std::size_t &w, __m256i v) {
    const __m512i bytes = _mm512_cvtepu8_epi16(v);
    const __mmask32 highs = _mm256_movepi8_mask(v);
    // The first byte 0xC0 and the byte's top two bits, in the low half of its sixteen bits; the
    // second 0x80 and its low six bits, in the high half.
    const __m512i pairs = _mm512_ternarylogic_epi32(
        _mm512_srli_epi16(bytes, 6),
        _mm512_slli_epi16(_mm512_and_si512(bytes, _mm512_set1_epi16(0x3F)), 8),
        _mm512_set1_epi16(static_cast<short>(0x80C0)), 0xFE);
    const __m512i characters = _mm512_mask_mov_epi16(bytes, highs, pairs);
    // Every low half, and the high halves that hold a second byte.
    const __mmask64 kept = _kor_mask64(
        _mm512_test_epi8_mask(characters, _mm512_set1_epi16(static_cast<short>(0xFF00))),
        _cvtu64_mask64(0x5555555555555555ull));
    _mm512_storeu_si512(to + w, _mm512_maskz_compress_epi8(kept, characters));
    w += static_cast<std::size_t>(__builtin_popcountll(_cvtmask64_u64(kept)));
}

/// The bytes that end a plain run, by their two halves: a bit for each such byte in the entry of
/// its low half and in that of its high half, so that a byte is one of them when the two entries
/// share a bit. Held in both halves of a 32-byte register, as the shuffles look up each half.
struct RunEndClasses {
    __m256i byLow;
    __m256i byHigh;
};

__attribute__((target("avx2"))) inline RunEndClasses runEndClasses() {
    // Bits: 1 the byte 0, 2 '\n', 4 '{', 8 '\\', 0x10 '\r', 0x20 '}'.
    const __m128i byLow =
        _mm_setr_epi8(0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x04, 0x08, 0x30, 0, 0);
    const __m128i byHigh = _mm_setr_epi8(0x13, 0, 0, 0, 0, 0x08, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0);
    return RunEndClasses{_mm256_broadcastsi128_si256(byLow), _mm256_broadcastsi128_si256(byHigh)};
}

/// masks16 for thirty-two bytes, the bytes that end a run found by their halves.
__attribute__((target("avx2"))) inline BlockMasks
masks32(__m256i v, unsigned previousSpace, bool leads, const RunEndClasses &classes) {
    const __m256i halves = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(v, halves);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), halves);
    const __m256i both = _mm256_and_si256(_mm256_shuffle_epi8(classes.byLow, low),
                                          _mm256_shuffle_epi8(classes.byHigh, high));
    const unsigned ends = ~scan::mask32(_mm256_cmpeq_epi8(both, _mm256_setzero_si256()));
    const unsigned spaces = scan::mask32(scan::equals32(v, ' '));
    const unsigned highs = scan::mask32(v);
    unsigned stops = ends | (spaces & ((spaces << 1) | previousSpace));
    if (leads)
        stops |= highs;
    return BlockMasks{stops, highs, spaces};
}

/// scanAsciiSpan16 thirty-two bytes at a time; the last bytes go through scanAsciiSpan16.
template <bool copy>
__attribute__((target("avx2"))) std::size_t scanAsciiSpan32(char *to, const unsigned char *p,
                                                            std::size_t n, int previous) {
    std::size_t i = 0;
    unsigned previousSpace = previous == ' ' ? 1u : 0u;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = scan::load32(p + i);
        if constexpr (copy)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i), v);
        const __m256i ends = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(scan::equals32(v, '\\'), scan::equals32(v, '{')),
                            _mm256_or_si256(scan::equals32(v, '}'), scan::equals32(v, '\n'))),
            _mm256_or_si256(scan::equals32(v, '\r'), scan::equals32(v, '\0')));
        const unsigned spaces = scan::mask32(scan::equals32(v, ' '));
        const unsigned stops =
            scan::mask32(_mm256_or_si256(ends, v)) | (spaces & ((spaces << 1) | previousSpace));
        if (stops != 0)
            return i + lowestSetBit(stops);
        previousSpace = spaces >> 31;
    }
    return i +
           scanAsciiSpan16<copy>(copy ? to + i : to, p + i, 0, n - i, i > 0 ? p[i - 1] : previous);
}

/// Thirty-two bytes at a time, then on as copyPlainText16; one function for each choice of
/// `leads` and `latin`, so that the loop asks neither. With `latin`, the processor must also
/// count bits (latinWithPopcount).
template <bool leads, bool latin>
__attribute__((target("avx2,popcnt"))) PlainText
copyPlainText32(char *to, std::size_t room, const unsigned char *p, std::size_t n, int previous,
                const EncodedByte *high) {
    std::size_t i = 0;
    std::size_t w = 0;
    unsigned previousSpace = previous == ' ' ? 1u : 0u;
    const LatinConstants constants = latinConstants();
    const RunEndClasses classes = runEndClasses();
    while (i + 32 <= n && w + 32 + 4 * 32 <= room) {
        const __m256i v = scan::load32(p + i);
        const BlockMasks m = masks32(v, previousSpace, leads, classes);
        // The block is stored whole; the bytes before the first stop or high byte count.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + w), v);
        previousSpace = m.spaces >> 31;
        if constexpr (latin) {
            // No byte from 0x80 to 0x9F: each character's bytes follow from its byte, with no
            // branch on what the block holds. The whole block is written, and the bytes up to
            // the first stop count.
            const __m256i c1 = _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(-0x20)),
                                                 _mm256_set1_epi8(-0x80));
            if (scan::mask32(c1) == 0) {
                const unsigned count = m.stops == 0 ? 32 : lowestSetBit(m.stops);
                const unsigned highs = m.highs & firstBytes<32>(count);
                const std::size_t start = w;
                writeLatin32(to, w, v, m.highs, constants);
                if (m.stops != 0)
                    w = start + count + static_cast<unsigned>(__builtin_popcount(highs));
                i += count;
                if (m.stops != 0)
                    return PlainText{i, w, previousAfter(p, i, previous)};
                continue;
            }
        }
        if ((m.stops | m.highs) == 0) {
            i += 32;
            w += 32;
            continue;
        }
        if (i + 64 <= n) {
            // The bytes up to the first stop, each from 0x80 by the table.
            const unsigned count = m.stops == 0 ? 32 : lowestSetBit(m.stops);
            const unsigned highs = m.highs & firstBytes<32>(count);
            if (highs == 0)
                w += count;
            else
                writeHighBlock<32>(to, w, p, i, highs, count, high);
            i += count;
            if (m.stops != 0)
                return PlainText{i, w, previousAfter(p, i, previous)};
            continue;
        }
        const unsigned first = lowestSetBit(m.stops | m.highs);
        i += first;
        w += first;
        if (((m.stops >> first) & 1u) != 0)
            return PlainText{i, w, previousAfter(p, i, previous)};
        const EncodedByte &e = high[p[i] & 0x7Fu]; // a byte from 0x80
        std::memcpy(to + w, e.bytes, sizeof e.bytes);
        w += e.length;
        previousSpace = 0;
        ++i;
    }
    return copyPlainText16(to, room, p, i, n, w, previous, high, leads);
}

/// copyPlainText32<false, true> with AVX-512: the blocks with no byte from 0x80 to 0x9F are
/// written by writeLatin32Packed; from the first block that has one, or the last bytes, on as
/// copyPlainText32<false, false>.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"))) inline PlainText
copyLatinPacked(char *to, std::size_t room, const unsigned char *p, std::size_t n, int previous,
                const EncodedByte *high) {
    std::size_t i = 0;
    std::size_t w = 0;
    unsigned previousSpace = previous == ' ' ? 1u : 0u;
    const RunEndClasses classes = runEndClasses();
    while (i + 32 <= n && w + 32 + 4 * 32 <= room) {
        const __m256i v = scan::load32(p + i);
        if (_mm256_cmpeq_epi8_mask(_mm256_and_si256(v, _mm256_set1_epi8(-0x20)),
                                   _mm256_set1_epi8(-0x80)) != 0)
            break;
        const BlockMasks m = masks32(v, previousSpace, false, classes);
        const std::size_t start = w;
        writeLatin32Packed(to, w, v);
        if (m.stops == 0) {
            previousSpace = m.spaces >> 31;
            i += 32;
            continue;
        }
        const unsigned count = lowestSetBit(m.stops);
        const unsigned highs = m.highs & firstBytes<32>(count);
        w = start + count + static_cast<unsigned>(__builtin_popcount(highs));
        i += count;
        return PlainText{i, w, previousAfter(p, i, previous)};
    }
    const PlainText rest = copyPlainText32<false, false>(to + w, room - w, p + i, n - i,
                                                         previousAfter(p, i, previous), high);
    return PlainText{i + rest.read, w + rest.written, rest.previous};
}

#endif

} // namespace detail

#endif

/// The number of bytes at the start of `p[0..n)` that the byte form would copy as they are after
/// the character `previous` and that are below 0x80: a span the UTF-8 form copies as the byte
/// form does. With `copy`, they are copied to `to`, which has room for `n` bytes; the bytes of
/// `to` after them may be overwritten too.
template <bool copy>
inline std::size_t scanAsciiSpan(char *to, const unsigned char *p, std::size_t n, int previous) {
#if defined(VINTREL_SCAN_AVX2)
    if (scanWithAvx2)
        return detail::scanAsciiSpan32<copy>(to, p, n, previous);
#endif
#if defined(VINTREL_SCAN_SSE2)
    if (scanWithSse2)
        return detail::scanAsciiSpan16<copy>(to, p, 0, n, previous);
#endif
    return detail::scanAsciiBytes<copy>(to, p, 0, n, previous);
}

#if defined(VINTREL_SCAN_AVX2)
/// True when the processor counts bits in one instruction, as every one that runs AVX2 does:
/// the blocks of the pages that copyPlainText32 writes by shuffles need it.
inline const bool latinWithPopcount = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
}();
#endif

/// Copies the plain text at the start of `p[0..n)` into `to`, which has room for `room` bytes:
/// the bytes that the byte form would copy as they are, those below 0x80 as themselves and
/// those from 0x80 by `high`; with `leads` (a page of pairs) it stops at the first byte from
/// 0x80 instead. `latin` says that `high` gives the bytes from 0xA0 the characters U+00A0 to
/// U+00FF. `previous` is the character written before. Bytes of `to` beyond those written may
/// be overwritten.
inline PlainText copyPlainText(char *to, std::size_t room, const unsigned char *p, std::size_t n,
                               int previous, const EncodedByte *high, bool leads, bool latin) {
#if defined(VINTREL_SCAN_AVX2)
    if (scanWithAvx2) {
        if (leads)
            return detail::copyPlainText32<true, false>(to, room, p, n, previous, high);
        if (latin && packWithAvx512)
            return detail::copyLatinPacked(to, room, p, n, previous, high);
        if (latin && latinWithPopcount)
            return detail::copyPlainText32<false, true>(to, room, p, n, previous, high);
        return detail::copyPlainText32<false, false>(to, room, p, n, previous, high);
    }
#endif
    static_cast<void>(latin);
#if defined(VINTREL_SCAN_SSE2)
    if (scanWithSse2)
        return detail::copyPlainText16(to, room, p, 0, n, 0, previous, high, leads);
#endif
    return detail::copyPlainTextBytes(to, room, p, 0, n, 0, previous, high, leads);
}

} // namespace vtl

#endif
