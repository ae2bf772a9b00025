// JSON Lines: every line a complete object, written whole under a lock, flushed as the batch
// goes so that the report of an interrupted run holds every file finished before it.
#include "report.h"

#include <cerrno>

#include "messages.h"

namespace vcli {

namespace {

/// The length of the valid UTF-8 sequence starting at `at`, or 0 (overlong forms, surrogates
/// and values above U+10FFFF are not valid).
std::size_t utf8Length(const std::string &s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    // The range allowed for the second byte, narrowed below for four lead bytes; later bytes
    // always use the full 0x80 to 0xbf.
    unsigned char low = 0x80, high = 0xbf;
    // 0xc0 and 0xc1 could only start overlong forms, and 0x80 to 0xbf are continuation bytes, so
    // none of them may lead.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // After 0xe0 a second byte below 0xa0 would be overlong; after 0xed one above 0x9f would
        // encode a surrogate.
        if (lead == 0xe0)
            low = 0xa0;
        if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f would
        // pass U+10FFFF.
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // Must come before the following bytes are read, as a sequence may be cut off by the end of
    // the string.
    if (at + length > s.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    return length;
}

const char hexDigits[] = "0123456789abcdef";

void appendEscape(std::string &out, unsigned char value) {
    out += "\\u00";
    out += hexDigits[value >> 4];
    out += hexDigits[value & 15];
}

} // namespace

// Clears `exact` when a byte had to be replaced but never sets it, so the caller starts it at
// true.
std::string jsonString(const std::string &bytes, bool &exact) {
    std::string out = "\"";
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        if (c >= 0x80) {
            if (const std::size_t length = utf8Length(bytes, at); length != 0) {
                out.append(bytes, at, length);
                at += length;
            } else {
                appendEscape(out, c);
                exact = false;
                ++at;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                appendEscape(out, c);
            else
                out += static_cast<char>(c);
        }
        ++at;
    }
    return out + "\"";
}

std::string hexBytes(const std::string &bytes) {
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
        const auto byte = static_cast<unsigned char>(c);
        out += hexDigits[byte >> 4];
        out += hexDigits[byte & 15];
    }
    return out;
}

int Report::open(const std::string &path) {
    // Cleared first so that a failure that sets no errno is reported as EIO, not as a stale value.
    errno = 0;
    file = std::fopen(path.c_str(), "w");
    return file != nullptr ? 0 : (errno != 0 ? errno : EIO);
}

// The whole line is built before the lock is taken, so threads wait for each other only while
// writing. The entry's input must not be null; its output and reason may be.
void Report::write(const ReportEntry &entry) {
    bool inputExact = true;
    bool outputExact = true;
    std::string line = "{\"input\":" + jsonString(*entry.input, inputExact);
    line += ",\"output\":";
    line += entry.output != nullptr ? jsonString(*entry.output, outputExact) : "null";
    // Indexed by the outcome, so the order must match the enum's values.
    static const char *const outcomes[] = {"converted", "failed", "skipped"};
    line += ",\"status\":\"";
    line += outcomes[entry.outcome];
    line += "\",\"result\":";
    if (entry.outcome == OutcomeSkipped) {
        line += "null,\"name\":null";
    } else {
        const char *name = resultName(entry.result);
        line += std::to_string(entry.result) + ",\"name\":";
        line += name != nullptr ? "\"" + std::string(name) + "\"" : "null";
    }
    if (entry.reason != nullptr) {
        // No hex copy is written for the reason, so its exactness does not matter.
        bool ignored = true;
        line += ",\"reason\":" + jsonString(*entry.reason, ignored);
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", entry.seconds);
    line += ",\"bytes\":" + std::to_string(entry.bytes) + ",\"seconds\":" + seconds;
    // The hex copy preserves the exact bytes of a name that the JSON string could not carry.
    if (!inputExact)
        line += ",\"input_hex\":\"" + hexBytes(*entry.input) + "\"";
    if (!outputExact)
        line += ",\"output_hex\":\"" + hexBytes(*entry.output) + "\"";
    line += "}\n";

    Lock guard(lock);
    // The report may be a pipe: a write that a signal cuts short goes on where it stopped.
    std::size_t done = 0;
    // `error` keeps the first failure: once it is set, this and later entries write nothing, and
    // close() returns it.
    while (error == 0 && done < line.size()) {
        errno = 0;
        done += std::fwrite(line.data() + done, 1, line.size() - done, file);
        if (done < line.size()) {
            if (errno != EINTR)
                error = errno != 0 ? errno : EIO;
            std::clearerr(file);
        }
    }
    // errno is cleared before each attempt, so EINTR can only come from this flush, which is then
    // tried again.
    while (error == 0 && (errno = 0, std::fflush(file) != 0)) {
        if (errno != EINTR)
            error = errno != 0 ? errno : EIO;
        std::clearerr(file);
    }
}

int Report::close() {
    // True after a failed open() or an earlier close(), so calling this again is harmless.
    if (file == nullptr)
        return 0;
    errno = 0;
    // Closing flushes what is still buffered and can fail itself; an earlier error takes
    // precedence.
    if (std::fclose(file) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    file = nullptr;
    return error;
}

} // namespace vcli
