// Buffered writing to the output file, and the bounded text that every formatted write is
// built in.
#ifndef VINTREL_WRITER_OUTPUT_BUFFER_H
#define VINTREL_WRITER_OUTPUT_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace vtl {

/// Collects output in a block of its own and hands it to the file in large writes; remembers
/// whether any write failed.
class OutputBuffer {
public:
    void attach(std::FILE *f) { file = f; }

    void put(char c) {
        if (used == capacity)
            flush();
        data[used++] = c;
    }

    void write(const char *text, std::size_t length) {
        if (length > capacity - used) {
            flush();
            if (length >= capacity) {
                writeThrough(text, length);
                return;
            }
        }
        std::memcpy(data + used, text, length);
        used += length;
    }

    /// Room left in the block before it must be handed to the file.
    std::size_t room() const { return capacity - used; }
    /// Where the next byte goes; bytes stored there count once `advance` is called.
    char *cursor() { return data + used; }
    void advance(std::size_t length) { used += length; }

    /// Hands everything buffered to the file; returns false once any write has failed.
    bool flush();
    bool failed() const { return writeFailed; }

private:
    void writeThrough(const char *text, std::size_t length);

    static constexpr std::size_t capacity = 64 * 1024;
    std::FILE *file = nullptr;
    std::size_t used = 0;
    bool writeFailed = false;
    char data[capacity];
};

/// Text formatted for one write: at most `formattedCapacity` characters, and whatever would go
/// beyond them is dropped, as a bounded formatted print does.
class FormattedText {
public:
    static constexpr std::size_t formattedCapacity = 1023;
    /// A length up to which a text may be copied as a whole block of this size.
    static constexpr std::size_t shortBlock = 64;

    void append(const char *text, std::size_t length) {
        const std::size_t room = formattedCapacity - used;
        if (length > room)
            length = room;
        std::memcpy(buffer + used, text, length);
        used += length;
    }
    template <std::size_t N> void append(const char (&text)[N]) {
        // A literal of known length is copied as a block when it fits, which it nearly always
        // does.
        if (N - 1 <= formattedCapacity - used) {
            std::memcpy(buffer + used, text, N - 1);
            used += N - 1;
        } else {
            append(text, N - 1);
        }
    }
    /// Appends a byte string up to its first zero byte, as %s would.
    void appendString(const std::string &text);
    void appendString(const char *text) { append(text, std::strlen(text)); }
    /// Appends a signed decimal number, as %d would.
    void appendDecimal(int32_t value);
    /// Appends upper-case hexadecimal of at least six digits, as %06X would.
    void appendHex6(uint32_t value);

    const char *data() const { return buffer; }
    std::size_t size() const { return used; }

private:
    std::size_t used = 0;
    char buffer[formattedCapacity + 1];
    static_assert(shortBlock <= sizeof buffer, "a short text's block lies in the buffer");
};

} // namespace vtl

#endif
