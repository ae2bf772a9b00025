"""vintrel-convert --utf8, in the one-file form and in a batch: the examples the UTF-8 form is
for, and the byte form beside them unchanged. Needs only the standard library.

    python3 tool_test.py path/to/vintrel-convert
"""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = None
TAGS = (b'{~F:Bold=FALSE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}'
        b'{~F:Size=12}{~F:Name="Arial",sans-serif}{~F:Color=#000000}')

# (name, document, UTF-8 text, byte-form text)
EXAMPLES = [
    ("cafe", rb"{\rtf1\ansi caf\u233?}", "caf\u00e9", b"caf?"),
    ("cyrillic", rb"{\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8}", "\u041f\u0440\u0438", b"\xcf\xf0\xe8"),
    ("chinese", rb"{\rtf1\ansi\ansicpg936 \'c4\'e3\'ba\'c3}", "\u4f60\u597d", b"\xc4\xe3\xba\xc3"),
    ("emoji", rb"{\rtf1 \u-10179?\u-8704?}", "\U0001F600", b"??"),
]


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, timeout=60)


class Utf8Option(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.inputs = []
        for name, document, _, _ in EXAMPLES:
            path = os.path.join(self.folder.name, name + ".rtf")
            with open(path, "wb") as f:
                f.write(document)
            self.inputs.append(path)

    def test_one_file(self):
        for (name, _, text, byte_text), path in zip(EXAMPLES, self.inputs):
            with self.subTest(name):
                out = os.path.join(self.folder.name, name + ".utf8")
                done = run("--utf8", path, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), TAGS + text.encode("utf-8"))
                done = run(path, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), TAGS + byte_text)

    def test_batch(self):
        outputs = os.path.join(self.folder.name, "out")
        done = run("--utf8", "-q", "-o", outputs, *self.inputs)
        self.assertEqual(done.returncode, 0, done.stderr)
        for name, _, text, _ in EXAMPLES:
            with open(os.path.join(outputs, name + ".txt"), "rb") as f:
                self.assertEqual(f.read(), TAGS + text.encode("utf-8"), name)

    def test_result_code_of_the_byte_form(self):
        path = os.path.join(self.folder.name, "open.rtf")
        with open(path, "wb") as f:
            f.write(rb"{\ansicpg936 caf\u233?\'c4")
        out = os.path.join(self.folder.name, "open.txt")
        self.assertEqual(run("--utf8", path, out).returncode, 3)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), TAGS + "caf\u00e9\ufffd".encode("utf-8"))

    def test_help_names_the_option(self):
        self.assertIn(b"--utf8", run("--help").stdout)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
