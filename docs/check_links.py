#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when a generated HTML page links to a file or an anchor that is not
there. Links that leave the pages (http:, https:, mailto:) are not followed:
the check must not need a network.

Usage: docs/check_links.py HTML_DIR
"""

import html.parser
import os
import sys
import urllib.parse


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []
        self.anchors = set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if name in ("href", "src"):
                self.links.append(value)
            elif name in ("id", "name"):
                self.anchors.add(value)


def main():
    root = sys.argv[1]
    pages = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".html"):
                path = os.path.normpath(os.path.join(folder, name))
                page = Page()
                with open(path, encoding="utf-8", errors="replace") as f:
                    page.feed(f.read())
                pages[path] = page
    dead = []
    for path, page in sorted(pages.items()):
        for link in page.links:
            parts = urllib.parse.urlsplit(link)
            if parts.scheme or link.startswith("//") or link.startswith("javascript:"):
                continue
            target = path
            if parts.path:
                target = os.path.normpath(
                    os.path.join(os.path.dirname(path), urllib.parse.unquote(parts.path)))
            if not os.path.exists(target):
                dead.append(f"{os.path.relpath(path, root)}: {link} (no such file)")
            elif parts.fragment and target in pages and parts.fragment not in pages[target].anchors:
                dead.append(f"{os.path.relpath(path, root)}: {link} (no such anchor)")
    for line in dead:
        print(line)
    print(f"{len(pages)} pages, {sum(len(p.links) for p in pages.values())} links, "
          f"{len(dead)} dead")
    return 1 if dead else 0


if __name__ == "__main__":
    sys.exit(main())
