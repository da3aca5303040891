#!/usr/bin/env python3
"""Check the Markdown documents of the tree: every relative link names a file
that exists, every #anchor names a heading of its target (GitHub's rule for
turning a heading into an anchor), and no document has two headings that
would share an anchor.  Prints one line per fault, "file:line: message", and
exits 1 if there is any, 0 otherwise."""

import re
import sys
from pathlib import Path

LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)")
IMAGE = re.compile(r"!\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def slug(title):
    """GitHub's anchor of a heading: lower case, markup and punctuation
    dropped (hyphens and underscores kept), spaces turned into hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", title)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def scan(path):
    """Headings (line, anchor) and links (line, target) outside code."""
    headings, links = [], []
    in_code = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            in_code = not in_code
            continue
        if in_code:
            continue
        match = HEADING.match(line)
        if match:
            headings.append((number, slug(match.group(2))))
        bare = re.sub(r"`[^`]*`", "", line)
        for pattern in (LINK, IMAGE):
            for target in pattern.findall(bare):
                links.append((number, target))
    return headings, links


def anchors_of(headings):
    """Anchors as GitHub numbers repeated ones: x, x-1, x-2, ..."""
    seen, result = {}, set()
    for _, anchor in headings:
        count = seen.get(anchor, 0)
        result.add(anchor if count == 0 else f"{anchor}-{count}")
        seen[anchor] = count + 1
    return result


def check(files, root):
    faults = []
    cache = {}

    def parsed(path):
        if path not in cache:
            cache[path] = scan(path)
        return cache[path]

    for path in files:
        headings, links = parsed(path)
        first = {}
        for number, anchor in headings:
            if anchor in first:
                faults.append(f"{path.relative_to(root)}:{number}: heading repeats line "
                              f"{first[anchor]} (anchor #{anchor})")
            else:
                first[anchor] = number
        for number, target in links:
            if re.match(r"^[a-z]+:", target):  # http:, https:, mailto:
                continue
            name, _, anchor = target.partition("#")
            dest = (path.parent / name).resolve() if name else path
            where = f"{path.relative_to(root)}:{number}"
            if not dest.exists():
                faults.append(f"{where}: no file {name}")
                continue
            if anchor and dest.suffix == ".md":
                if anchor not in anchors_of(parsed(dest)[0]):
                    faults.append(f"{where}: no heading #{anchor} in {dest.name}")
    return faults


def main(argv):
    root = Path(argv[1]).resolve() if len(argv) > 1 else Path(__file__).resolve().parent.parent
    files = sorted(p for p in root.rglob("*.md")
                   if not any(part.startswith(".") or part.startswith("build")
                              for part in p.relative_to(root).parts))
    faults = check(files, root)
    for fault in faults:
        print(fault)
    print(f"{len(files)} documents, {len(faults)} faults", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
