"""Writes the generator's test folder: file names that a naive source writer would break on
(quotes, backslashes, an octal-looking escape, non-ASCII, "?" and "#"), an empty file and a
binary one. Made at build time so the repository never holds names some systems refuse."""

import os
import shutil
import sys

FILES = {
    "index.html": b"<p>fixture entry</p>",
    'a "quoted" name.txt': b"quoted",
    "back\\slash.js": b"backslash",
    "9\\101.txt": b"\\101 digits after an escape",
    "\u00f1and\u00fa.css": b"body{color:#d92d20}",
    "x?y#z.html": b"<p>query-like name</p>",
    "sub/dir/deep.json": b'{"deep":true}',
    "empty.txt": b"",
    "pic.png": b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06",
}

root = sys.argv[1]
shutil.rmtree(root, ignore_errors=True)
for name, data in FILES.items():
    path = os.path.join(root, *name.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
