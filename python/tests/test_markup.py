"""vintrel.markup: the events of real converter outputs, what stays text, and parse followed
by serialize giving back every output byte for byte."""

import random

import pytest

import vintrel
from conftest import CONFORMANCE, CORPUS, HELLO, HELLO_MARKUP, PLAIN, needs_shared
from vintrel.markup import (
    Align,
    Alignment,
    Bold,
    Cell,
    Color,
    Font,
    Indent,
    Italic,
    Row,
    Size,
    Table,
    Text,
    Underline,
    parse,
    serialize,
)

PLAIN_EVENTS = [Bold(False), Italic(False), Underline(False), Indent(0), Align(Alignment.LEFT),
                Size(12), Font(b"Arial", "sans-serif"), Color(0)]  # fmt: skip


def test_the_plain_tags_read_as_the_plain_formatting():
    assert parse(PLAIN) == PLAIN_EVENTS


def test_formatting_tags_carry_typed_values():
    assert parse(HELLO_MARKUP) == [
        Bold(True), Italic(False), Underline(False), Indent(0), Align(Alignment.LEFT), Size(10),
        Font(b"Arial", "sans-serif"), Color(0), Text(b"Hi"), Bold(False), Text(b"!\n"),
    ]  # fmt: skip
    document = (
        rb'{\rtf1{\fonttbl{\f0\fswiss Arial;}{\f1\froman Ti\{m\}es";}{\f2\fmodern  C ;}}'
        rb"{\colortbl;\red255\green128\blue0;\red256\green0\blue0;\red0\green0\blue-1;}"
        rb"x\f1\fi-360\fs-3\cf1\qc\i\ul a\f2\fi720\fs21\cf2\qj\i0 b\cf3\qr\ul0 c\cf9\ql d}"
    )
    assert parse(vintrel.convert_bytes(document))[8:] == [
        Text(b"x"), Italic(True), Underline(True), Indent(-24), Align(Alignment.CENTER), Size(-1),
        Font(b'Ti{m}es"', "serif"), Color(0xFF8000), Text(b"a"),
        Italic(False), Indent(48), Align(Alignment.JUSTIFY), Size(10), Font(b" C ", "monospace"),
        Color(0x1000000), Text(b"b"),
        Underline(False), Align(Alignment.RIGHT), Color(0xFFFFFFFF), Text(b"c"),
        Align(Alignment.LEFT), Color(0), Text(b"d"),
    ]  # fmt: skip


def test_a_font_tag_cut_at_its_limit():
    name = b"N" * 1100
    output = vintrel.convert_bytes(rb"{\rtf1{\fonttbl{\f0 " + name + rb";}}\f0 a\b b}")
    events = parse(output)
    assert events[6] == Font(name[: 1023 - len(b'{~F:Name="')], None)
    assert events[7:] == [Color(0), Text(b"a"), Bold(True), Text(b"b")]
    assert serialize(events) == output


def test_tables_with_spans_and_the_formatting_inside_their_cells():
    document = (
        rb"{\rtf1\trowd\clvmgf\cellx300\cellx600\cellx900\intbl A\cell \b B\cell C\cell\row"
        rb"\trowd\clvmrg\cellx300\cellx900\intbl \cell D\i\tab\cell\row"
        rb"\trowd\clvmrg\cellx300\cellx900\intbl \cell\row\trowd\cellx900\intbl  \cell\row\pard E}"
    )
    assert parse(vintrel.convert_bytes(document)) == [
        Table((
            Row((Cell(1, 3, tuple(PLAIN_EVENTS) + (Text(b"A"),)),
                 Cell(1, 1, (Bold(True), Text(b"B"))),
                 Cell(1, 1, (Text(b"C"),)))),
            Row((Cell(2, 1, (Text(b"D"), Italic(True), Text(b"\t"))),)),
            Row((Cell(2, 1, ()),)),
            Row((Cell(3, 1, (Text(b" "),)),)),
        )),
        Text(b"E"),
    ]  # fmt: skip


def test_text_that_looks_like_a_tag_reads_as_one():
    # The converter escapes nothing: this is the documented ambiguity.
    output = vintrel.convert_bytes(rb"{\rtf1 a\{~F:Bold=TRUE\}b}")
    assert parse(output) == PLAIN_EVENTS + [Text(b"a"), Bold(True), Text(b"b")]


@pytest.mark.parametrize(
    "text",
    [b"{~F:Size=07}", b"{~F:Size=-0}", b"{~F:Size=}", b"{~A:Indent=+3}", b"{~F:Bold=True}",
     b"{~F:Color=#00ABCDEF}", b"{~F:Color=#abcdef}", b"{~F:Color=#12345}", b"{~A:Middle}",
     b'{~F:Name="x",roman}', b'{~F:Name="short', b"{~F:Bold=TRUE", b"{~T:Row=WHITE}",
     b"{~T:Cell=;;}", b"{~T:Open}", b"{~T:Open}x{~T:End}", b"{~T:Open}{~T:Row=WHITE}",
     b"{~T:Open}{~T:Row=WHITE}{~T:Cell=;1;}{~T:End}", b"{~T:End}", b"{~", b"{{~~}}"],
)  # fmt: skip
def test_what_the_converter_never_writes_stays_text(text):
    assert parse(text) == [Text(text)]
    assert parse(b"a" + text + b"z") == [Text(b"a" + text + b"z")]


def test_a_cell_ends_at_the_next_table_tag_and_holds_no_table():
    data = b"{~T:Open}{~T:Row=WHITE}{~T:Cell=;;}a{~T:Open}{~T:Cell=;2;3}{~T:Row=WHITE}{~T:End}"
    assert parse(data) == [
        Table((Row((Cell(1, 1, (Text(b"a{~T:Open}"),)), Cell(2, 3, ()))), Row(()))),
    ]


def round_trip(data):
    events = parse(data)
    assert serialize(events) == data
    for first, second in zip(events, events[1:]):
        assert not (isinstance(first, Text) and isinstance(second, Text)), "text runs are merged"


def test_round_trip_of_made_up_markup():
    pieces = [b"{~", b"}", b"x", b"&nbsp;", b"\n", b"{~F:Bold=TRUE}", b"{~F:Size=-0}",
              b'{~F:Name="', b'",serif}', b'",Symbol}', b"N" * 1013, b"{~F:Color=#0ABCDEF}",
              b"{~A:Center}", b"{~T:Open}", b"{~T:Row=WHITE}", b"{~T:Cell=;;}", b"{~T:Cell=;2;3}",
              b"{~T:Cell=;1;}", b"{~T:End}"]  # fmt: skip
    chooser = random.Random(11)
    for _ in range(3000):
        round_trip(b"".join(chooser.choice(pieces) for _ in range(chooser.randrange(12))))


@needs_shared(CONFORMANCE, "conformance outputs")
def test_round_trip_of_the_conformance_outputs():
    outputs = sorted(CONFORMANCE.iterdir())
    assert len(outputs) > 100
    tables = 0
    for path in outputs:
        data = path.read_bytes()
        round_trip(data)
        tables += any(isinstance(event, Table) for event in parse(data))
    assert tables > 10


@needs_shared(CORPUS, "document corpus")
def test_round_trip_of_the_corpus_conversions():
    documents = sorted(path for path in CORPUS.iterdir() if path.is_file())
    assert documents
    for path in documents:
        converted = vintrel.convert_bytes(path.read_bytes(), check=False)
        round_trip(converted.output)
