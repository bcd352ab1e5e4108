#!/usr/bin/env python3
"""Writes the seed corpus of the statement-parser fuzz target from the
example programs: one file per PROC step, its first byte choosing the
grammar (1 for MERLIN, 0 for KESTREL) and the rest the step's text after
"PROC name", as the fuzz target reads it. Comments are taken out first, and
every DATA= names the fuzz target's own data set A (y, x1, x2, x3, c, g), so
that the seeds reach past the data set into the statements.

Usage: parser_seeds.py EXAMPLES_DIR OUT_DIR
"""
import pathlib
import re
import sys

STEP = re.compile(r"\bproc\s+(kestrel|merlin)\b(.*?\brun\s*;)", re.IGNORECASE | re.DOTALL)
COMMENT = re.compile(r"/\*.*?\*/", re.DOTALL)
DATA = re.compile(r"\bdata\s*=\s*[A-Za-z_][A-Za-z0-9_.]*", re.IGNORECASE)


def seeds(program_text):
    text = COMMENT.sub(" ", program_text)
    for match in STEP.finditer(text):
        grammar = b"\x01" if match.group(1).lower() == "merlin" else b"\x00"
        yield grammar + DATA.sub("data=a", match.group(2)).encode()


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    examples, out = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for program in sorted(examples.glob("*.nuv")):
        for number, seed in enumerate(seeds(program.read_text()), start=1):
            (out / f"{program.stem}_{number}").write_bytes(seed)
            count += 1
    print(f"{count} seeds written to {out}")
    return 0 if count > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
