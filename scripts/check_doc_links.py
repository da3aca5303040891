#!/usr/bin/env python3
"""Check the Markdown documents of the tree: every relative link names a file
that exists, every #anchor names a heading of its target (GitHub's rule for
turning a heading into an anchor), no document has two headings that would
share an anchor, and a document with a "Contents:" paragraph lists there
every chapter (## heading) in the order of the chapters.  Prints one line per fault, "file:line: message", and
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
    """Headings (line, anchor, level), links (line, target) outside code, and
    the anchors the Contents paragraph links to (None without one)."""
    headings, links = [], []
    contents, in_contents = None, False
    in_code = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            in_code = not in_code
            continue
        if in_code:
            continue
        match = HEADING.match(line)
        if match:
            headings.append((number, slug(match.group(2)), len(match.group(1))))
        bare = re.sub(r"`[^`]*`", "", line)
        if line.startswith("Contents:") and contents is None:
            contents, in_contents = [], True
        elif not line.strip():
            in_contents = False
        for pattern in (LINK, IMAGE):
            for target in pattern.findall(bare):
                links.append((number, target))
                if in_contents and target.startswith("#"):
                    contents.append(target[1:])
    return headings, links, contents


def anchors_of(headings):
    """Anchors as GitHub numbers repeated ones: x, x-1, x-2, ..."""
    seen, result = {}, set()
    for _, anchor, _ in headings:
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
        headings, links, contents = parsed(path)
        first = {}
        for number, anchor, _ in headings:
            if anchor in first:
                faults.append(f"{path.relative_to(root)}:{number}: heading repeats line "
                              f"{first[anchor]} (anchor #{anchor})")
            else:
                first[anchor] = number
        if contents is not None:
            seen, chapters = {}, []
            for _, anchor, level in headings:
                count = seen.get(anchor, 0)
                seen[anchor] = count + 1
                if level == 2:
                    chapters.append(anchor if count == 0 else f"{anchor}-{count}")
            for anchor in chapters:
                if anchor not in contents:
                    faults.append(f"{path.relative_to(root)}: the Contents do not list #{anchor}")
            listed = [anchor for anchor in contents if anchor in chapters]
            if listed != [anchor for anchor in chapters if anchor in contents]:
                faults.append(f"{path.relative_to(root)}: the Contents list the chapters in another order")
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
