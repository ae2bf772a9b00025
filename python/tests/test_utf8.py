"""The UTF-8 form of the markup through every way in: convert, convert_bytes, convert_many,
the Dask paths (both transfers), and markup.parse reading its texts as str."""


import pytest

import vintrel
from conftest import PLAIN
from vintrel import Result, markup

# (document, the UTF-8 form's text, the byte form's text): the examples the form is for.
EXAMPLES = [
    (rb"{\rtf1\ansi caf\u233?}", "caf\u00e9", b"caf?"),
    (rb"{\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8}", "\u041f\u0440\u0438", b"\xcf\xf0\xe8"),
    (rb"{\rtf1\ansi\ansicpg936 \'c4\'e3\'ba\'c3}", "\u4f60\u597d", b"\xc4\xe3\xba\xc3"),
    (rb"{\rtf1 \u-10179?\u-8704?}", "\U0001F600", b"??"),
]


@pytest.mark.parametrize("document, text, byte_text", EXAMPLES)
def test_convert_bytes_in_both_forms(document, text, byte_text):
    assert vintrel.convert_bytes(document, utf8=True) == PLAIN + text.encode("utf-8")
    assert vintrel.convert_bytes(document) == PLAIN + byte_text


def test_convert_files_and_result_codes(tmp_path):
    source = tmp_path / "in.rtf"
    target = tmp_path / "out.txt"
    source.write_bytes(rb"{\ansicpg1251 \'cf")
    assert vintrel.convert(source, target, utf8=True, check=False) == Result.UNCLOSED_GROUP
    assert target.read_bytes() == PLAIN + "\u041f".encode("utf-8")
    with pytest.raises(vintrel.VintrelError) as raised:
        vintrel.convert(source, target, utf8=True)
    assert raised.value.code == Result.UNCLOSED_GROUP
    converted = vintrel.convert_bytes(rb"{\ansicpg1251 \'cf", utf8=True, check=False)
    assert converted == (Result.UNCLOSED_GROUP, PLAIN + "\u041f".encode("utf-8"))


def test_convert_many(tmp_path):
    inputs = []
    for number, (document, _, _) in enumerate(EXAMPLES):
        path = tmp_path / "in" / ("doc%d.rtf" % number)
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(document)
        inputs.append(path)
    outcomes = vintrel.convert_many(inputs, tmp_path / "out", utf8=True, workers=2)
    assert [outcome.code for outcome in outcomes] == [Result.OK] * len(EXAMPLES)
    for number, (_, text, _) in enumerate(EXAMPLES):
        output = (tmp_path / "out" / ("doc%d.txt" % number)).read_bytes()
        assert output == PLAIN + text.encode("utf-8")


def test_markup_reads_the_utf8_form_as_str():
    document = (
        rb"{{\fonttbl{\f0\fcharset204 \'cf;}}\f0 \'cf\u233?"
        rb"\trowd\cellx100\intbl \'e0\cell\row\pard x}"
    )
    output = vintrel.convert_bytes(document, utf8=True)
    events = markup.parse(output, utf8=True)
    assert markup.Font("\u041f", "sans-serif") in events
    assert markup.Text("\u041f\u00e9") in events
    table = next(event for event in events if isinstance(event, markup.Table))
    assert markup.Text("\u0430") in table.rows[0].cells[0].events
    assert markup.serialize(events) == output
    # The byte form keeps its bytes.
    assert markup.Text(b"\xcf?") in markup.parse(vintrel.convert_bytes(document))


def test_markup_keeps_bytes_that_are_not_utf8():
    events = markup.parse(b"\xff{~F:Bold=TRUE}", utf8=True)
    assert markup.serialize(events) == b"\xff{~F:Bold=TRUE}"


distributed = pytest.importorskip(
    "distributed", reason="no dask distributed (Debian: python3-distributed)"
)
import vintrel.dask  # noqa: E402  (needs distributed)


CLUSTER_WORKERS = 1  # the client fixture's cluster


@pytest.mark.parametrize("transfer", ["workers", "client"])
def test_dask_paths(tmp_path, client, transfer):
    inputs = []
    for number, (document, _, _) in enumerate(EXAMPLES):
        path = tmp_path / "in" / ("doc%d.rtf" % number)
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(document)
        inputs.append(str(path))
    out = tmp_path / ("out-" + transfer)
    outcomes = vintrel.dask.convert_on_cluster(
        client, inputs, str(out), transfer=transfer, batch_size=2, utf8=True
    )
    assert [outcome.code for outcome in outcomes] == [Result.OK] * len(EXAMPLES)
    for number, (_, text, _) in enumerate(EXAMPLES):
        assert (out / ("doc%d.txt" % number)).read_bytes() == PLAIN + text.encode("utf-8")
