"""The UTF-8 form against an independent decoding built on Python's codecs.

The reference reads each document itself and decodes its text by the rules of the UTF-8 form
(code pages by \\ansicpg and the font's \\fcharset, double-byte pairs, \\u with its fallback
skipped by \\uc, surrogates) with Python's codecs, and writes the document once more with every
decoded character as the escapes of its UTF-8 bytes and everything else as it stood. The byte
form of the library then writes exactly what the UTF-8 form writes for the original: the tags
and their places come from the byte form, which its own tests hold, and the text from Python.

    python3 reference_test.py LIBRARY SOURCE_DIR [FOLDER...]

compares the corpus folders given, the conformance inputs and a set of generated documents.
Needs only the standard library.
"""

import ctypes
import os
import random
import re
import sys
import tempfile
import unittest

LIBRARY = None
SOURCE = None
FOLDERS = []

CHARSET_PAGES = {0: 1252, 77: 10000, 128: 932, 129: 949, 134: 936, 136: 950, 161: 1253,
                 162: 1254, 163: 1258, 177: 1255, 178: 1256, 186: 1257, 204: 1251, 222: 874,
                 238: 1250}
CODECS = {437: "cp437", 850: "cp850", 874: "cp874", 932: "cp932", 936: "gbk", 949: "cp949",
          950: "cp950", 10000: "mac_roman"}
CODECS.update({page: "cp%d" % page for page in range(1250, 1259)})
DOUBLE_BYTE = (932, 936, 949, 950)
PAGE_WORDS = {b"ansi": 1252, b"mac": 10000, b"pc": 437, b"pca": 850}
TEXT_WORDS = {b"u", b"uc", b"ansicpg", b"fcharset"} | set(PAGE_WORDS)
REPLACEMENT = "\ufffd"
HEX = b"0123456789abcdefABCDEF"


def decode_byte(page, byte):
    try:
        text = bytes([byte]).decode(CODECS[page])
    except UnicodeDecodeError:
        return REPLACEMENT
    return text if len(text) == 1 else REPLACEMENT


def decode_pair(page, lead, trail):
    try:
        text = bytes([lead, trail]).decode(CODECS[page])
    except UnicodeDecodeError:
        return None
    return text if len(text) == 1 else None


LEADS = {page: {lead for lead in range(0x80, 0x100)
                if any(decode_pair(page, lead, t) for t in range(256))} for page in DOUBLE_BYTE}


def read_words(source):
    """The byte form's words by kind, read from its control-word table."""
    words = {}
    with open(os.path.join(source, "src", "reader", "control-words.cpp"), "rb") as f:
        table = f.read()
    for keyword, kind, index in re.findall(
        rb'\{"((?:[^"\\]|\\.)*)",\s*[^,]+,\s*\w+,\s*(Kind\w+),\s*([^}]+)\}', table
    ):
        keyword = keyword.replace(b"\\\\", b"\\").replace(b"\\n", b"\n").replace(b"\\r", b"\r")
        if kind != b"KindText":
            words[keyword] = (kind.decode(), index.strip().decode())
    return words


class Unmodelled(Exception):
    """A document this reference does not rewrite (\\bin inside a fallback, a long font name)."""


class Rewriter:
    def __init__(self, data, words):
        self.data = data
        self.words = words
        self.at = 0
        self.out = bytearray()
        self.page = 1252
        self.fonts = {}  # number -> charset, the first definition
        self.pending_number = 0
        self.pending_charset = -1
        self.pending_name = 0
        # The state groups save: destination, font number, \uc.
        self.dest = "normal"
        self.font = 0
        self.uc = 1
        self.stack = []
        self.star = False
        self.long_param = 0

    # ---- tokens --------------------------------------------------------------------------
    def token_at(self, at):
        """(kind, end, value) of the token at `at`: 'end', 'open', 'close', 'line',
        'escape' (value the byte, or None for bad digits), 'word' (name, number), 'symbol',
        'text' (the byte)."""
        data = self.data
        if at >= len(data):
            return "end", at, None
        c = data[at]
        if c == 0x7B:
            return "open", at + 1, None
        if c == 0x7D:
            return "close", at + 1, None
        if c in (10, 13):
            return "line", at + 1, None
        if c != 0x5C:
            return "text", at + 1, c
        if at + 1 >= len(data):
            return "fail", at + 1, None
        c = data[at + 1]
        if c == 0x27:
            digits = []
            end = at + 2
            while len(digits) < 2 and end < len(data):
                if data[end] in (10, 13):
                    end += 1
                    continue
                if data[end] in b"{}\\":
                    raise Unmodelled("an escape that a group or a word interrupts")
                if data[end] not in HEX:
                    return "escape", end, None
                digits.append(data[end])
                end += 1
            if len(digits) < 2:
                return "escape", end, None
            return "escape", end, int(bytes(digits), 16)
        if not (65 <= c <= 90 or 97 <= c <= 122):
            return "symbol", at + 2, bytes([c])
        m = re.compile(rb"([A-Za-z]+)(-?)([0-9]*) ?").match(data, at + 1)
        name, sign, digits = m.group(1), m.group(2), m.group(3)
        end = m.end()
        if sign and not digits:
            if end >= len(data):
                return "fail", end, None
            end = m.start(2) + 1  # the minus sign is dropped
            number = None
        else:
            number = int(sign + digits) if digits else None
            if not m.group(0).endswith(b" "):
                end = m.end()
        return "word", end, (name, number)

    def next_significant(self, at):
        """The token after line ends."""
        while True:
            kind, end, value = self.token_at(at)
            if kind != "line":
                return at, kind, end, value
            at = end

    def fails(self, at):
        """True when the token at `at` ends the conversion with a failure."""
        _, kind, end, value = self.next_significant(at)
        if kind == "fail":
            return True
        if kind == "close":
            return not self.stack
        return kind == "escape" and value is None and not self.data[end - 1:end] in (b"\n", b"\r")

    # ---- text ------------------------------------------------------------------------------
    def page_now(self):
        charset = self.pending_charset if self.dest == "font" else self.fonts.get(self.font, -1)
        return CHARSET_PAGES.get(charset, self.page)

    def emit_character(self, text):
        if self.dest == "font":
            self.pending_name += len(text.encode("utf-8"))
            if self.pending_name > 900:
                raise Unmodelled("a font name near the cut")
        if text == ";" and self.dest == "font":
            self.commit_font()
        self.out += b"".join(b"\\'%02x" % b for b in text.encode("utf-8", "surrogatepass"))

    def commit_font(self):
        self.fonts.setdefault(self.pending_number, self.pending_charset)
        self.pending_number, self.pending_charset, self.pending_name = 0, -1, 0

    def high_byte(self, byte):
        page = self.page_now()
        if page not in DOUBLE_BYTE or byte not in LEADS[page]:
            self.emit_character(decode_byte(page, byte))
            return
        at, kind, end, value = self.next_significant(self.at)
        trail = value if kind in ("text", "escape") else None
        if trail is None and self.fails(self.at):
            return
        text = decode_pair(page, byte, trail) if trail is not None else None
        if text is not None:
            self.at = end
            self.emit_character(text)
        else:
            self.emit_character(REPLACEMENT)

    def text_byte(self, byte, raw):
        if self.dest == "skip" or byte < 0x80:
            self.out += raw
            if self.dest == "font" and byte == 0x3B:
                self.commit_font()
            elif self.dest == "font":
                self.pending_name += 1
            return
        self.high_byte(byte)

    # ---- \u --------------------------------------------------------------------------------
    def skip_fallback(self):
        left = self.uc
        while left > 0:
            kind, end, value = self.token_at(self.at)
            if kind in ("end", "open", "close", "fail"):
                return
            if kind == "line":
                self.at = end
                continue
            raw = self.data[self.at:end]
            self.at = end
            left -= 1
            if kind == "escape" and value is None:
                self.out += raw  # fails in the byte form as here
                return
            if kind == "word":
                name, number = value
                if name == b"bin":
                    raise Unmodelled("\\bin in a fallback")
                if name == b"u" or self.is_character_word(name):
                    continue
                self.word(name, number, raw)
            elif kind == "symbol":
                if self.is_character_word(value):
                    continue
                self.word(value, None, raw)

    def is_character_word(self, name):
        kind, index = self.words.get(name, (None, None))
        return kind == "KindChar" or index == "SpecialNonBreakingSpace"

    def unicode(self, number, raw):
        unit = number & 0xFFFF
        if self.dest == "skip":
            self.out += raw
            return
        if 0xDC00 <= unit < 0xE000:
            self.emit_character(REPLACEMENT)
            self.skip_fallback()
        elif not 0xD800 <= unit < 0xDC00:
            self.emit_character(chr(unit))
            self.skip_fallback()
        else:
            self.skip_fallback()
            at, kind, end, value = self.next_significant(self.at)
            if kind == "word" and value[0] == b"u" and value[1] is not None and \
                    0xDC00 <= value[1] & 0xFFFF < 0xE000:
                self.at = end
                low = value[1] & 0xFFFF
                self.emit_character(chr(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)))
                self.skip_fallback()
            elif not self.fails(self.at):
                self.emit_character(REPLACEMENT)

    # ---- words -----------------------------------------------------------------------------
    def word(self, name, number, raw):
        if number is not None:
            self.long_param = number
        star, self.star = self.star, False
        if name in TEXT_WORDS:
            if star or self.dest == "skip":
                self.out += raw
                if star:
                    self.dest = "skip"
                return
            if name == b"u":
                if number is None:
                    self.out += raw
                else:
                    self.unicode(number, raw)
                return
            self.out += raw
            if name == b"uc":
                self.uc = max(number or 0, 0)
            elif name == b"ansicpg":
                if number in CODECS:
                    self.page = number
            elif name in PAGE_WORDS:
                self.page = PAGE_WORDS[name]
            else:
                self.pending_charset = number or 0
            return
        self.out += raw
        kind, index = self.words.get(name, (None, None))
        if kind is None:
            if star:
                self.dest = "skip"
            return
        if name == b"*":
            self.star = True
        elif kind == "KindDestination" and self.dest != "skip":
            self.dest = {"DestCodeFontTable": "font", "DestCodeColorTable": "color"}.get(
                index, "skip")
        elif name == b"f":
            if self.dest == "font":
                self.pending_number = 1 if number is None else number
            else:
                self.font = 1 if number is None else number
        elif name == b"plain":
            self.font = 0
        elif kind == "KindChar" and self.dest == "font":
            self.pending_name += 1  # no character word is a semicolon
        elif name == b"bin":
            # Without a number, the last number read; no data when it is not positive.
            count = self.long_param
            data = self.data[self.at:self.at + max(count, 0)]
            self.at += len(data)
            if self.dest == "skip":
                self.out += data
                return
            decoded = bytearray()
            for byte in data:
                if byte < 0x80:
                    decoded.append(byte)
                    continue
                page = self.page_now()
                text = REPLACEMENT if page in DOUBLE_BYTE and byte in LEADS[page] \
                    else decode_byte(page, byte)
                decoded += text.encode("utf-8")
            self.out[len(self.out) - len(raw):] = b"\\bin%d " % len(decoded)
            self.out += decoded

    def rewrite(self):
        while True:
            kind, end, value = self.token_at(self.at)
            raw = self.data[self.at:end]
            self.at = end
            if kind == "end":
                return bytes(self.out)
            if kind == "open":
                self.star = False
                self.stack.append((self.dest, self.font, self.uc))
                self.out += raw
            elif kind == "close":
                self.star = False
                self.out += raw
                if not self.stack:
                    return bytes(self.out + self.data[self.at:])
                self.dest, self.font, self.uc = self.stack.pop()
            elif kind == "line":
                self.out += raw
            elif kind == "fail":
                return bytes(self.out + raw)
            elif kind == "escape":
                self.star = False
                if value is None or self.dest == "skip":
                    self.out += raw
                else:
                    self.text_byte(value, raw)
            elif kind == "symbol":
                self.word(value, None, raw)
            elif kind == "word":
                self.word(value[0], value[1], raw)
            else:
                self.text_byte(value, raw)


def rewrite(data, words):
    return Rewriter(data, words).rewrite()


class Library:
    def __init__(self, path):
        dll = ctypes.CDLL(path)
        self.functions = {}
        for name in ("vintrel", "vintrel_utf8"):
            function = getattr(dll, name)
            function.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
            function.restype = ctypes.c_int
            self.functions[name] = function
        self.folder = tempfile.mkdtemp(prefix="vintrel-reference-")

    def convert(self, name, data):
        source = os.path.join(self.folder, "in.rtf")
        target = os.path.join(self.folder, "out.txt")
        with open(source, "wb") as f:
            f.write(data)
        code = self.functions[name](source.encode(), target.encode())
        with open(target, "rb") as f:
            return code, f.read()


def generated_documents(seed=34, count=3000):
    """Documents on the decoding rules, drawn from pieces of each kind."""
    rng = random.Random(seed)
    pages = [b"\\ansicpg%d " % p for p in sorted(CODECS)] + [b"\\ansi ", b"\\mac ", b"\\pc ",
                                                             b"\\pca ", b"\\ansicpg65001 "]
    charsets = sorted(CHARSET_PAGES) + [2, 1, 255]

    def piece():
        r = rng.random()
        if r < 0.25:
            return b"\\'%02x" % rng.randrange(0x80, 0x100)
        if r < 0.35:
            return bytes([rng.randrange(0x80, 0x100)])
        if r < 0.5:
            return b"\\u%d%s" % (rng.choice([rng.randrange(-32768, 32768), 233, 20320,
                                             -10179, -8704, 55357, 56832, 160, 32, 59, 0]),
                                 rng.choice([b"?", b" ?", b"\\'3f", b"", b"??", b"\\par ",
                                             b"\\b ", b"{x}", b"\r\n?", b"\\~"]))
        if r < 0.6:
            return b"\\uc%d " % rng.choice([0, 1, 2, 3, -1])
        if r < 0.65:
            return rng.choice(pages)
        if r < 0.7:
            return b"\\f%d " % rng.randrange(4)
        if r < 0.75:
            return rng.choice([b"{", b"}", b"{\\b ", b"{\\*\\u233 x}", b"{\\*\\x\\ansicpg1251}"])
        if r < 0.8:
            return rng.choice([b"\r\n", b"\\par ", b"\\tab ", b"\\~", b"  ", b"\\\\", b"\\{"])
        return rng.choice([b"a", b"xyz ", b"\\'41", b";"])

    for number in range(count):
        fonts = b"".join(
            b"{\\f%d\\fcharset%d %s;}" % (i, rng.choice(charsets),
                                         rng.choice([b"F", b"\\'cb\\'ce", b"\\u23435?", b"\\'e9"]))
            for i in range(rng.randrange(4)))
        body = b"".join(piece() for _ in range(rng.randrange(1, 40)))
        head = rng.choice(pages) if rng.random() < 0.7 else b""
        table = b"{\\fonttbl%s}" % fonts if fonts else b""
        opens = body.count(b"{") - body.count(b"}")
        tail = b"}" * max(opens + 1, 0) if rng.random() < 0.9 else b""
        yield "generated %d" % number, b"{\\rtf1" + head + table + body + tail


class AgainstReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = Library(LIBRARY)
        cls.words = read_words(SOURCE)

    def compare(self, documents):
        compared = unmodelled = 0
        for name, data in documents:
            try:
                rewritten = rewrite(data, self.words)
            except Unmodelled:
                unmodelled += 1
                continue
            expected = self.library.convert("vintrel", rewritten)
            got = self.library.convert("vintrel_utf8", data)
            if got != expected:
                at = next((i for i, (a, b) in enumerate(zip(got[1], expected[1])) if a != b),
                          min(len(got[1]), len(expected[1])))
                self.fail("%s: result %d, reference %d; first difference at byte %d:\n"
                          "  library:   %r\n  reference: %r" % (
                              name, got[0], expected[0], at, got[1][max(at - 40, 0):at + 40],
                              expected[1][max(at - 40, 0):at + 40]))
            compared += 1
        return compared, unmodelled

    def folder_documents(self, folder):
        for root, _, files in sorted(os.walk(folder)):
            for file in sorted(files):
                path = os.path.join(root, file)
                if file.endswith((".rtf", ".RTF")) or "conformance" in path:
                    with open(path, "rb") as f:
                        yield path, f.read()

    def test_generated_documents(self):
        compared, unmodelled = self.compare(generated_documents())
        self.assertGreater(compared, 2500)
        print("generated: %d compared, %d not modelled" % (compared, unmodelled), file=sys.stderr)

    def test_folders(self):
        for folder in FOLDERS:
            with self.subTest(folder):
                compared, unmodelled = self.compare(self.folder_documents(folder))
                self.assertGreater(compared, 0)
                print("%s: %d compared, %d not modelled" % (folder, compared, unmodelled),
                      file=sys.stderr)


if __name__ == "__main__":
    LIBRARY = sys.argv.pop(1)
    SOURCE = sys.argv.pop(1)
    while len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        FOLDERS.append(sys.argv.pop(1))
    unittest.main()
