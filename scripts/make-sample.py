#!/usr/bin/env python3
"""Writes res/samples/damaged-sample.zip: a small archive with typical damage, for `make run`.

Three text files and a folder, deflated; then one byte in the middle of docs/notes.txt's
compressed data is flipped (that entry is corrupt), and the archive is cut off inside its
central directory (the end record is gone), so opening it needs the rebuild from local headers.
Deterministic: the same bytes every time.
"""
import io
import random
import sys
import zipfile
from pathlib import Path

out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "res/samples/damaged-sample.zip"
rng = random.Random(7)
when = (2026, 12, 1, 12, 0, 0)
files = {
    "docs/readme.txt": "Keldor sample archive.\n" * 200,
    "docs/notes.txt": "".join(rng.choice("abcdefgh \n") for _ in range(20000)),
    "data.csv": "\n".join(f"{i},{i * i},{i % 7}" for i in range(3000)),
}
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr(zipfile.ZipInfo("docs/", when), b"")
    for name, text in files.items():
        z.writestr(zipfile.ZipInfo(name, when), text.encode(), zipfile.ZIP_DEFLATED, 9)
data = bytearray(buf.getvalue())
notes = data.find(b"docs/notes.txt")
data[notes + len("docs/notes.txt") + 200] ^= 0x55
cut = data.rfind(b"PK\x01\x02") + 20
out.parent.mkdir(parents=True, exist_ok=True)
out.write_bytes(bytes(data[:cut]))
print(f"wrote {out} ({cut} bytes)")
