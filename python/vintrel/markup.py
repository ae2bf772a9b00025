"""A reader of vintrel's tag markup: the bytes of an output as a list of typed events.

    from vintrel import markup
    for event in markup.parse(output):
        if isinstance(event, markup.Text): ...
        elif isinstance(event, markup.Bold): ...
        elif isinstance(event, markup.Table):
            for row in event.rows:
                for cell in row.cells: ...      # cell.columns, cell.rows, cell.events

`serialize(parse(data)) == data` for every byte string: whatever is not read as a tag stays
text, so nothing is lost and nothing is added.

The events:

- Text(data): document text as bytes, in the document's code page. It holds "&nbsp;" where
  the converter wrote one (a repeated space or a \\~), newlines and tabs. parse(data,
  utf8=True) reads the UTF-8 form (convert(..., utf8=True)): data is then a str, and so is a
  Font's name.
- Bold(value), Italic(value), Underline(value): bool.
- Size(points): int, whole points. Indent(pixels): int, units of 15 twips, negative for a
  hanging indent. Color(rgb): int, red * 65536 + green * 256 + blue (more than 24 bits for
  components outside 0..255). Align(alignment): an Alignment.
- Font(name, family): name as bytes, family one of FAMILIES; family is None for a tag that
  the converter cut at its limit of 1023 bytes (a font name of about a thousand bytes),
  which has no closing quote, family or brace.
- Table(rows): rows of Row(cells); each Cell has columns and rows (its spans, 1 or more) and
  events, its own content (Text and the formatting tags, never a table).

Where the markup is ambiguous. The converter escapes nothing: document text that looks like a
tag comes out exactly like one, and the reader takes it for one. The RTF \\{~F:Bold=TRUE\\}
reads as a Bold event, text "&nbsp;" is indistinguishable from a repeated space, and text of a
cell that looks like a table tag ends the cell there. A font name may hold quotes and braces:
a name tag ends at the first '",FAMILY}' within the tag's 1023 bytes. Only the exact forms
the converter writes are read as tags (no leading zeros, no "-0", upper-case colors, known
families, cell spans of 2 or more); every other "{~" is text. A "{~T:Open}" starts a table only
when rows, cells and "{~T:End}" follow in order; otherwise it is text.
"""

from __future__ import annotations

import enum
import re
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable, Dict, Iterable, List, Optional, Tuple, Union

from ._library import bytes_view

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer as BytesLike

__all__ = [
    "Align",
    "Alignment",
    "Bold",
    "Cell",
    "Color",
    "Event",
    "FAMILIES",
    "Font",
    "Indent",
    "Italic",
    "Row",
    "Size",
    "Table",
    "Text",
    "Underline",
    "parse",
    "serialize",
]

# The generic families a font tag names.
FAMILIES = ("serif", "sans-serif", "monospace", "cursive", "fantasy", "Symbol", "Mariam")

# The converter writes at most this many bytes of one tag.
TAG_LIMIT = 1023


class Alignment(enum.Enum):
    """The paragraph alignment of an {~A:...} tag; the value is the tag's text."""

    LEFT = "Left"
    RIGHT = "Right"
    CENTER = "Center"
    JUSTIFY = "Justify"


def _bool(value: bool) -> bytes:
    return b"TRUE" if value else b"FALSE"


def _encoded(text: Union[bytes, str]) -> bytes:
    # A str is text of the UTF-8 form; surrogate escapes give back bytes that were not UTF-8.
    return text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text


def _decoded(data: Union[bytes, str]) -> str:
    return data.decode("utf-8", "surrogateescape") if isinstance(data, bytes) else data


@dataclass(frozen=True)
class Text:
    """Document text, as the bytes the output holds (a str in the UTF-8 form)."""

    data: Union[bytes, str]

    def to_bytes(self) -> bytes:
        return _encoded(self.data)


@dataclass(frozen=True)
class Bold:
    value: bool

    def to_bytes(self) -> bytes:
        return b"{~F:Bold=%s}" % _bool(self.value)


@dataclass(frozen=True)
class Italic:
    value: bool

    def to_bytes(self) -> bytes:
        return b"{~F:Italic=%s}" % _bool(self.value)


@dataclass(frozen=True)
class Underline:
    value: bool

    def to_bytes(self) -> bytes:
        return b"{~F:Underline=%s}" % _bool(self.value)


@dataclass(frozen=True)
class Size:
    """The font size in whole points."""

    points: int

    def to_bytes(self) -> bytes:
        return b"{~F:Size=%d}" % self.points


@dataclass(frozen=True)
class Font:
    """The font's name (bytes; a str in the UTF-8 form) and generic family; family None: the
    tag was cut short."""

    name: Union[bytes, str]
    family: Optional[str]

    def to_bytes(self) -> bytes:
        if self.family is None:
            return b'{~F:Name="' + _encoded(self.name)
        return b'{~F:Name="%s",%s}' % (_encoded(self.name), self.family.encode("ascii"))


@dataclass(frozen=True)
class Color:
    """The text color, red * 65536 + green * 256 + blue."""

    rgb: int

    def to_bytes(self) -> bytes:
        return b"{~F:Color=#%06X}" % self.rgb


@dataclass(frozen=True)
class Indent:
    """The first-line indent in units of 15 twips (one CSS pixel)."""

    pixels: int

    def to_bytes(self) -> bytes:
        return b"{~A:Indent=%d}" % self.pixels


@dataclass(frozen=True)
class Align:
    alignment: Alignment

    def to_bytes(self) -> bytes:
        return b"{~A:%s}" % self.alignment.value.encode("ascii")


Inline = Union[Text, Bold, Italic, Underline, Size, Font, Color, Indent, Align]


def _span(count: int) -> bytes:
    return b"%d" % count if count >= 2 else b""


@dataclass(frozen=True)
class Cell:
    """A table cell: the columns and rows it spans, and its content."""

    columns: int
    rows: int
    events: Tuple[Inline, ...]

    def to_bytes(self) -> bytes:
        tag = b"{~T:Cell=;%s;%s}" % (_span(self.columns), _span(self.rows))
        return tag + b"".join(event.to_bytes() for event in self.events)


@dataclass(frozen=True)
class Row:
    """A table row. A row can hold fewer cells than its neighbours, or none, where cells of
    rows above span into it."""

    cells: Tuple[Cell, ...]

    def to_bytes(self) -> bytes:
        return b"{~T:Row=WHITE}" + b"".join(cell.to_bytes() for cell in self.cells)


@dataclass(frozen=True)
class Table:
    rows: Tuple[Row, ...]

    def to_bytes(self) -> bytes:
        return b"{~T:Open}" + b"".join(row.to_bytes() for row in self.rows) + b"{~T:End}"


Event = Union[Text, Bold, Italic, Underline, Size, Font, Color, Indent, Align, Table]

_SIMPLE = re.compile(
    rb"\{~(?:F:(?P<switch>Bold|Italic|Underline)=(?P<on>TRUE|FALSE)"
    rb"|F:Size=(?P<size>-?[0-9]+)"
    rb"|F:Color=#(?P<color>[0-9A-F]{6,8})"
    rb"|A:Indent=(?P<indent>-?[0-9]+)"
    rb"|A:(?P<align>Left|Right|Center|Justify))\}"
)
_SWITCHES: Dict[bytes, Callable[[bool], Inline]] = {
    b"Bold": Bold,
    b"Italic": Italic,
    b"Underline": Underline,
}
_FONT_START = b'{~F:Name="'
_FONT_END = re.compile(rb'",(' + b"|".join(f.encode() for f in FAMILIES) + rb")\}")
_CELL = re.compile(rb"\{~T:Cell=;([0-9]*);([0-9]*)\}")
_OPEN, _ROW, _END = b"{~T:Open}", b"{~T:Row=WHITE}", b"{~T:End}"


def _integer(digits: bytes) -> Optional[int]:
    """The value of a decimal the converter could have written, else None."""
    value = int(digits)
    return value if b"%d" % value == digits else None


def _inline_tag(data: bytes, at: int) -> Optional[Tuple[Inline, int]]:
    """The formatting tag at data[at:], with the offset after it, or None."""
    if data.startswith(_FONT_START, at):
        window_end = min(len(data), at + TAG_LIMIT)
        end = _FONT_END.search(data, at + len(_FONT_START), window_end)
        if end is not None:
            name = data[at + len(_FONT_START) : end.start()]
            return Font(name, end.group(1).decode("ascii")), end.end()
        if window_end - at == TAG_LIMIT:
            return Font(data[at + len(_FONT_START) : window_end], None), window_end
        return None
    found = _SIMPLE.match(data, at)
    if found is None:
        return None
    event: Optional[Inline] = None
    if found.group("switch"):
        event = _SWITCHES[found.group("switch")](found.group("on") == b"TRUE")
    elif found.group("size") is not None:
        value = _integer(found.group("size"))
        event = None if value is None else Size(value)
    elif found.group("color") is not None:
        digits = found.group("color")
        if len(digits) == 6 or digits[:1] != b"0":
            event = Color(int(digits, 16))
    elif found.group("indent") is not None:
        value = _integer(found.group("indent"))
        event = None if value is None else Indent(value)
    else:
        event = Align(Alignment(found.group("align").decode("ascii")))
    return None if event is None else (event, found.end())


def _cell_tag(data: bytes, at: int) -> Optional[Tuple[int, int, int]]:
    """The columns, rows and end offset of the cell tag at data[at:], or None."""
    found = _CELL.match(data, at)
    if found is None:
        return None
    spans = []
    for digits in found.groups():
        if not digits:
            spans.append(1)
            continue
        value = _integer(digits)
        if value is None or value < 2:
            return None
        spans.append(value)
    return spans[0], spans[1], found.end()


def _ends_cell(data: bytes, at: int) -> bool:
    return data.startswith(_ROW, at) or data.startswith(_END, at) or _cell_tag(data, at) is not None


def _inline(data: bytes, at: int, in_cell: bool) -> Tuple[List[Event], int]:
    """Text and formatting tags from data[at:], up to the end, or in a cell up to the next
    table tag; whatever is not a tag is text. Outside a cell, tables are read as well."""
    events: List[Event] = []
    text_start = at
    position = at
    while True:
        brace = data.find(b"{~", position)
        if brace < 0:
            position = len(data)
            break
        if in_cell and _ends_cell(data, brace):
            position = brace
            break
        found: Optional[Tuple[Event, int]] = _inline_tag(data, brace)
        if found is None and not in_cell and data.startswith(_OPEN, brace):
            found = _table(data, brace)
        if found is None:
            position = brace + 1
            continue
        if brace > text_start:
            events.append(Text(data[text_start:brace]))
        events.append(found[0])
        position = text_start = found[1]
    if position > text_start:
        events.append(Text(data[text_start:position]))
    return events, position


def _table(data: bytes, at: int) -> Optional[Tuple[Table, int]]:
    """The table that starts with the "{~T:Open}" at data[at:], or None if what follows is
    not a whole table."""
    position = at + len(_OPEN)
    rows: List[Row] = []
    while not data.startswith(_END, position):
        if not data.startswith(_ROW, position):
            return None
        position += len(_ROW)
        cells: List[Cell] = []
        while True:
            tag = _cell_tag(data, position)
            if tag is None:
                break
            columns, spanned_rows, position = tag
            content, position = _inline(data, position, in_cell=True)
            cells.append(Cell(columns, spanned_rows, tuple(content)))  # type: ignore[arg-type]
        rows.append(Row(tuple(cells)))
    return Table(tuple(rows)), position + len(_END)


def parse(data: BytesLike, *, utf8: bool = False) -> List[Event]:
    """The events of a converter output, in order; see the module's documentation.

    data is the output as bytes or any bytes-like object; a str raises TypeError, since the
    markup is in the document's code page: read the output with open(path, "rb").
    utf8=True reads an output of the UTF-8 form: the texts and font names are then str."""
    events = _inline(bytes_view(data, "markup.parse").tobytes(), 0, in_cell=False)[0]
    return [_as_text(event) for event in events] if utf8 else events


def _inline_as_text(event: Inline) -> Inline:
    if isinstance(event, Text):
        return Text(_decoded(event.data))
    if isinstance(event, Font):
        return Font(_decoded(event.name), event.family)
    return event


def _as_text(event: Event) -> Event:
    """The event with its texts as str."""
    if not isinstance(event, Table):
        return _inline_as_text(event)
    return Table(
        tuple(
            Row(
                tuple(
                    Cell(cell.columns, cell.rows, tuple(_inline_as_text(e) for e in cell.events))
                    for cell in row.cells
                )
            )
            for row in event.rows
        )
    )


_EVENT_TYPES = (Text, Bold, Italic, Underline, Size, Font, Color, Indent, Align, Table)


def serialize(events: Iterable[Event]) -> bytes:
    """The markup of a sequence of events: serialize(parse(data)) == data."""
    if isinstance(events, (str, bytes, bytearray, memoryview)):
        raise TypeError(
            "markup.serialize: expected a sequence of events such as parse() returns, got %s"
            % type(events).__name__
        )
    pieces = []
    for number, event in enumerate(events):
        if not isinstance(event, _EVENT_TYPES):
            raise TypeError(
                "markup.serialize: expected markup events, got %s at position %d"
                % (type(event).__name__, number)
            )
        pieces.append(event.to_bytes())
    return b"".join(pieces)
