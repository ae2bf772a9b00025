"""Tests of the ctypes binding against a built libvintrel.

Run with VINTREL_LIBRARY naming the library and VINTREL_HEADER naming include/vintrel.h:
    VINTREL_LIBRARY=build/libvintrel.so VINTREL_HEADER=include/vintrel.h python3 test_vintrel.py
"""

import os
import pathlib
import re
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vintrel  # noqa: E402

HELLO = rb"{\rtf1{\fonttbl{\f0\fswiss Arial;}}\f0\fs20\b Hi\b0 !\par}"
HELLO_MARKUP = (
    b"{~F:Bold=TRUE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}"
    b'{~F:Size=10}{~F:Name="Arial",sans-serif}{~F:Color=#000000}Hi{~F:Bold=FALSE}!\n'
)


class BindingTest(unittest.TestCase):
    def setUp(self):
        self.library = vintrel.load()
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.scratch.name)
        self.hello = self.dir / "hello.rtf"
        self.hello.write_bytes(HELLO)

    def tearDown(self):
        self.scratch.cleanup()

    def test_converts_with_every_kind_of_path(self):
        # str, bytes and os.PathLike must all reach the library as the same file name.
        kinds = {
            "str": (str(self.hello), str(self.dir / "str.txt")),
            "bytes": (os.fsencode(self.hello), os.fsencode(self.dir / "bytes.txt")),
            "PathLike": (self.hello, self.dir / "pathlike.txt"),
        }
        for kind, (source, target) in kinds.items():
            with self.subTest(kind=kind):
                vintrel.convert(source, target)
                self.assertEqual(pathlib.Path(os.fsdecode(target)).read_bytes(), HELLO_MARKUP)

    @unittest.skipIf(os.name == "nt", "file names are not byte strings there")
    def test_bytes_path_that_is_not_utf8(self):
        source = os.fsencode(self.dir) + b"/caf\xe9.rtf"
        with open(source, "wb") as f:
            f.write(HELLO)
        target = os.fsencode(self.dir) + b"/caf\xe9.txt"
        self.library.convert(source, target)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), HELLO_MARKUP)

    def test_failures_raise_with_the_code(self):
        # Each row: input bytes (None: no input file), the code, what the output keeps
        # (None: no output file at all).
        rows = [
            (None, vintrel.Result.INPUT_OPEN_FAILED, None),
            (b"x}", vintrel.Result.UNBALANCED_CLOSE, b"x"),
            (b"x{", vintrel.Result.UNCLOSED_GROUP, b"x"),
            (b"{\\'4g}", vintrel.Result.BAD_HEX_DIGIT, b""),
            (b"x\\", vintrel.Result.END_OF_FILE_IN_CONTROL_WORD, b"x"),
        ]
        for number, (data, code, kept) in enumerate(rows):
            with self.subTest(code=code.name):
                source = self.dir / ("in%d.rtf" % number)
                target = self.dir / ("out%d.txt" % number)
                if data is not None:
                    source.write_bytes(data)
                with self.assertRaises(vintrel.VintrelError) as caught:
                    vintrel.convert(source, target)
                error = caught.exception
                self.assertIs(type(error.code), vintrel.Result)
                self.assertEqual(error.code, code)
                self.assertEqual(error.input_path, os.fsencode(source))
                self.assertEqual(error.output_path, os.fsencode(target))
                self.assertIn("Result", str(error))
                self.assertIn("(%d)" % code, str(error))
                if kept is None:
                    self.assertFalse(target.exists())
                else:
                    self.assertEqual(target.read_bytes(), kept)
                self.assertEqual(self.library.call(source, target), code)

    def test_output_that_cannot_be_opened(self):
        with self.assertRaises(vintrel.VintrelError) as caught:
            vintrel.convert(self.hello, self.dir)
        self.assertEqual(caught.exception.code, vintrel.Result.OUTPUT_OPEN_FAILED)

    def test_code_newer_than_the_binding(self):
        # A library of a later 1.x release may return a code this module does not know yet;
        # the error must still be raised, carrying the plain number.
        error = vintrel.VintrelError(99, b"in.rtf", b"out.txt")
        self.assertEqual(error.code, 99)
        self.assertNotIsInstance(error.code, vintrel.Result)
        self.assertIn("99", str(error))

    def test_result_codes_mirror_the_header(self):
        header = pathlib.Path(os.environ["VINTREL_HEADER"]).read_text()
        declared = {
            name: int(value) for name, value in re.findall(r"\b(Result\w+) = (\d+)", header)
        }
        self.assertTrue(declared)
        bound = {
            "Result" + "".join(word.capitalize() for word in member.name.split("_")): int(member)
            for member in vintrel.Result
        }
        self.assertEqual(bound, declared)

    def test_concurrent_calls_on_different_files(self):
        # Calls release the GIL inside the library; each must still write its own output.
        targets = [self.dir / ("thread%d.txt" % n) for n in range(8)]
        errors = []

        def work(target):
            try:
                for _ in range(20):
                    vintrel.convert(self.hello, target)
            except Exception as error:  # reported below, in the main thread
                errors.append(error)

        threads = [threading.Thread(target=work, args=(t,)) for t in targets]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])
        for target in targets:
            self.assertEqual(target.read_bytes(), HELLO_MARKUP)


if __name__ == "__main__":
    unittest.main(verbosity=2)
