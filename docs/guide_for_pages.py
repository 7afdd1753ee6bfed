#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the copy of the host guide that the API reference pages are built
from. The pages hold the header and the guide alone, so the guide's links into
the repository (../examples, ../python...) and to the other pages of docs/
(qel.md...) would lead nowhere there: they become the link's text. Doxygen does not name headings as GitHub does, so each
heading gets GitHub's name for it, and the guide's links to its own sections
work in both places.

Usage: docs/guide_for_pages.py GUIDE COPY
"""

import re
import sys


def github_anchor(title, seen):
    anchor = re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
    count = seen.get(anchor, 0)
    seen[anchor] = count + 1
    return anchor if count == 0 else f"{anchor}-{count}"


def main():
    source, copy = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        lines = f.read().split("\n")
    seen = {}
    fenced = False
    out = []
    for line in lines:
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            line = re.sub(r"\[([^\]]*)\]\((?:\.\./[^)]*|[\w.-]+\.md(?:#[^)]*)?)\)", r"\1", line)
            heading = re.match(r"^(#{1,6}) +(.*)$", line)
            if heading:
                line = f"{line} {{#{github_anchor(heading.group(2), seen)}}}"
                # Doxygen takes a title's last '#' ("From C#") for the closing
                # marks of the heading; underlined, the title is kept whole.
                if "#" in heading.group(2) and len(heading.group(1)) <= 2:
                    line = line[len(heading.group(1)) + 1 :]
                    line += "\n" + ("=" if len(heading.group(1)) == 1 else "-") * len(line)
        out.append(line)
    with open(copy, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
