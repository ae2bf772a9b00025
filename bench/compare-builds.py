#!/usr/bin/python3
"""Converts the same documents with two builds of vintrel-convert, each in its two-operand form
(INPUT OUTPUT), and stops at the first document whose output bytes or exit status differ.

    bench/compare-builds.py BEFORE/vintrel-convert AFTER/vintrel-convert \
        [--generated N] [--seed S] [--jobs J] [FILE_OR_FOLDER...]

Files and every file under the folders given are compared as they are; --generated N adds N
documents made from the control words of src/reader/control-words.cpp, text, escapes, binary
data, groups and tables, mostly well formed and now and then cut short or unbalanced.
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "src", "reader", "control-words.cpp")


def control_words():
    with open(TABLE, encoding="utf-8") as table:
        return re.findall(r'^\s*\{"([^"]+)",', table.read(), re.M)


def generated(rng, words, size):
    """One document of about `size` pieces."""
    pieces = ["{\\rtf1"]
    if rng.random() < 0.7:
        pieces.append("{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times;}{\\f2\\fmodern Mono;}}")
    if rng.random() < 0.7:
        pieces.append("{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue255;}")
    depth = 1
    for _ in range(size):
        r = rng.random()
        if r < 0.30:
            word = rng.choice(words)
            param = rng.choice(["", "", "0", "1", "2", "-1", "15", "20", "720", "-16", "3", "99999"])
            pieces.append("\\" + word + param + rng.choice([" ", "", ""]))
        elif r < 0.55:
            pieces.append(rng.choice(["a", "Hi", "x y", "  ", "   two", "word ", ";", "\t", "z"]))
        elif r < 0.65:
            pieces.append("{")
            depth += 1
        elif r < 0.75 and depth > 0:
            pieces.append("}")
            depth -= 1
        elif r < 0.80:
            pieces.append("\\'" + rng.choice(["e9", "41", "00", "7b", "G1", "2"]))
        elif r < 0.88:
            pieces.append(
                rng.choice(
                    [
                        "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row",
                        "\\trowd\\clvmgf\\cellx900\\clvmrg\\cellx1800\\intbl x\\cell\\row\\pard ",
                        "\\intbl c\\cell\\row\\pard z",
                        "\\pard\\plain ",
                        "{\\b\\i bold}",
                        "{\\f1\\fs28\\cf2 big}",
                        "\\~",
                    ]
                )
            )
        elif r < 0.90:
            pieces.append("\\bin" + str(rng.randint(0, 4)) + " " + rng.choice(["ab{}", "}}{", "xyz"]))
        elif r < 0.92:
            pieces.append(rng.choice(["\\", "\\-", "\\*\\unknownword", "{\\*\\generator x;}"]))
        else:
            pieces.append("\n" if rng.random() < 0.5 else "\r\n")
    if rng.random() < 0.9:
        pieces.append("}" * depth)
    return "".join(pieces).encode("latin-1")


def convert(tool, source, target, options):
    status = subprocess.run([tool, *options, source, target], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    try:
        with open(target, "rb") as out:
            data = out.read()
    except FileNotFoundError:
        data = None
    return status, data


def compare(before, after, source, scratch, tag, options):
    a = convert(before, source, os.path.join(scratch, tag + ".before"), options)
    b = convert(after, source, os.path.join(scratch, tag + ".after"), options)
    return None if a == b else (source, a[0], b[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("paths", nargs="*")
    parser.add_argument("--generated", type=int, default=0)
    parser.add_argument("--seed", type=int, default=31)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--utf8", action="store_true",
                        help="compare the UTF-8 form of the markup (both tools' --utf8)")
    args = parser.parse_intermixed_args()

    files = []
    for path in args.paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                files.extend(os.path.join(folder, n) for n in sorted(names))
        else:
            files.append(path)

    with tempfile.TemporaryDirectory(prefix="vintrel-compare-") as scratch:
        rng = random.Random(args.seed)
        words = control_words()
        sources = list(files)
        for i in range(args.generated):
            path = os.path.join(scratch, "g%06d.rtf" % i)
            with open(path, "wb") as doc:
                doc.write(generated(rng, words, rng.randint(1, 120)))
            sources.append(path)
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            options = ["--utf8"] if args.utf8 else []
            tasks = [pool.submit(compare, args.before, args.after, s, scratch, "o%06d" % i, options)
                     for i, s in enumerate(sources)]
            for task in tasks:
                difference = task.result()
                if difference is not None:
                    source, a, b = difference
                    keep = os.path.join(tempfile.gettempdir(), "vintrel-difference.rtf")
                    with open(source, "rb") as doc, open(keep, "wb") as copy:
                        copy.write(doc.read())
                    print("differs: %s (exit %d before, %d after); kept as %s" % (source, a, b, keep))
                    pool.shutdown(cancel_futures=True)
                    return 1
    print("identical: %d documents (%d files, %d generated)" %
          (len(sources), len(files), args.generated))
    return 0


if __name__ == "__main__":
    sys.exit(main())
