#!/usr/bin/env bash
# Repair benchmark: a ~200 MB archive (mixed text and binary, 56 files of 5 MiB) with one damaged
# entry, repaired by Keldor (document + repair worker) side by side with `zip -FF` on the same
# file, and with what a user would otherwise do: `7zz x` followed by `zip -9 -r`.
# Usage: bench/repair_bench.sh [build-dir] (default build/default). Prints times and ratios.
# Keldor's repair decompresses every entry twice (test, then extract into the cache) and
# compresses it once at level 9; the level-9 deflate dominates.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-repair-driver -j 2 >/dev/null
DRIVER="$BUILD/bench/keldor-repair-driver"
SEVENZ="$(command -v 7zz || command -v 7z)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" <<'PY'
import os, random, sys, zipfile
work = sys.argv[1]
rng = random.Random(7)
words = [("w%04d" % i).encode() for i in range(3000)]
os.makedirs(work + "/src/data", exist_ok=True)
for i in range(56):
    size = 5 * 1024 * 1024
    if i % 2 == 0:   # incompressible
        data = rng.randbytes(size)
    else:            # text-like
        parts, n = [], 0
        while n < size:
            w = words[rng.randrange(len(words))]
            parts.append(w); n += len(w) + 1
        data = b" ".join(parts)[:size]
    open(work + "/src/data/f%02d.bin" % i, "wb").write(data)
with zipfile.ZipFile(work + "/in.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(56):
        z.write(work + "/src/data/f%02d.bin" % i, "data/f%02d.bin" % i)
# One damaged entry: a block of zeros in the middle of entry 20's data.
with zipfile.ZipFile(work + "/in.zip") as z:
    info = z.getinfo("data/f20.bin")
buf = bytearray(open(work + "/in.zip", "rb").read())
start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra) + info.compress_size // 2
buf[start:start + 4096] = bytes(4096)
open(work + "/in.zip", "wb").write(buf)
print("archive: %.1f MB, 56 entries, one damaged" % (len(buf) / 1e6))
PY

python3 - "$DRIVER" "$SEVENZ" "$WORK" <<'PY'
import os, shutil, subprocess, sys, time
driver, sevenz, work = sys.argv[1:4]

def timed(cmd, cwd=work):
    t = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t

def clean(*paths):
    for p in paths:
        shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else (os.path.exists(p) and os.remove(p))

clean(work + "/k.zip")
k = timed([driver, work + "/in.zip", work + "/k.zip"])
clean(work + "/ff.zip")
ff = timed(["bash", "-c", "yes | zip -FF in.zip --out ff.zip"])
clean(work + "/x", work + "/x.zip")
os.makedirs(work + "/x")
t = time.perf_counter()
subprocess.run([sevenz, "x", "-y", "-bd", "-o" + work + "/x", work + "/in.zip"],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
subprocess.run(["zip", "-q", "-9", "-r", "../x.zip", "."], cwd=work + "/x")
sx = time.perf_counter() - t
ok = subprocess.run(["unzip", "-tqq", work + "/k.zip"], stdout=subprocess.DEVNULL).returncode == 0
ffok = subprocess.run(["unzip", "-tqq", work + "/ff.zip"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0
print("keldor repair           %7.2f s   (repaired archive passes unzip -t: %s)" % (k, "yes" if ok else "NO"))
print("zip -FF                 %7.2f s   ratio keldor / zip -FF          %.2f   (its archive passes unzip -t: %s)"
      % (ff, k / ff, "yes" if ffok else "NO"))
print("7zz x + zip -9 -r       %7.2f s   ratio keldor / (7zz x + zip -9) %.2f" % (sx, k / sx))
PY
