#!/usr/bin/env python3
"""The document link checker (scripts/check_doc_links.py): on a small tree with one fault of each
kind (links, anchors, a repeated heading, the Contents) it names exactly those, and the repository's
own documents have none."""

import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(sys.argv[1]).resolve()
CHECKER = SOURCE / "scripts" / "check_doc_links.py"

GUIDE = """# Guide

Contents: [Run](#run) · [Errors](#estimating-the-error---verify-and---accuracy) ·
[Gauss](#what-gausss-law-holds-to) · [Missing](#no-such-chapter) · [Lib](lib.md#notes) ·
[Lib, wrong anchor](lib.md#nowhere) · [Gone](gone.md) · [Second run](#run-1) · ![fig](img/none.png)

## Run

`[not a link](#inside-code)`

```text
[also not a link](#inside-a-fence)
## Not a heading
```

## Estimating the error: --verify and --accuracy

### What Gauss's law holds to

## Run
"""

LIB = """# Library

Contents: [Second](#second) ·
[Notes](#notes)

## Notes

Back to the [guide](guide.md#run).

## Second

## Third
"""


def run(root):
    result = subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines()


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder)
        (root / "docs").mkdir()
        (root / "docs" / "guide.md").write_text(GUIDE, encoding="utf-8")
        (root / "docs" / "lib.md").write_text(LIB, encoding="utf-8")
        code, lines = run(root)
        expected = [
            "docs/guide.md:4: no heading #no-such-chapter in guide.md",
            "docs/guide.md:5: no heading #nowhere in lib.md",
            "docs/guide.md:5: no file gone.md",
            "docs/guide.md:5: no file img/none.png",
            "docs/guide.md:20: heading repeats line 7 (anchor #run)",
            "docs/lib.md: the Contents do not list #third",
            "docs/lib.md: the Contents list the chapters in another order",
        ]
        if code != 1 or sorted(lines) != sorted(expected):
            failures.append(f"fixture: exit {code}, faults {lines}, expected {expected}")
    code, lines = run(SOURCE)
    if code != 0:
        failures.append("the repository's documents:\n  " + "\n  ".join(lines))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
