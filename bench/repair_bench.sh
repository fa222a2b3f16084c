#!/usr/bin/env bash
# Repair benchmark: a ~200 MB archive (mixed text and incompressible data, 56 files of 5 MiB,
# deflated by Python's zipfile), generated into a temporary folder and removed afterwards.
# keldor-cli tests and repairs the intact archive and a copy with one damaged entry; the
# repair/test ratios show what a repair costs over a test. An entry whose data checks out is
# copied as it is stored, so repairing the intact archive should cost little more than
# testing it; of the damaged entry, the whole blocks in front of the damage are copied as
# stored and only the rest is decoded and deflated again.
# Side by side, on the damaged copy: `zip -FF`, and what a user would otherwise do, `7zz x`
# followed by `zip -9 -r`.
# keldor-cli's test and repair are each timed three times, in turns, and the best of each kept.
# Usage: bench/repair_bench.sh [build-dir] (default build/default). Prints times and ratios.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-cli -j 2 >/dev/null
CLI="$BUILD/cli/keldor-cli"
SEVENZ="$(command -v 7zz || command -v 7z)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" <<'PY'
import os, random, shutil, sys, zipfile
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
with zipfile.ZipFile(work + "/intact.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(56):
        z.write(work + "/src/data/f%02d.bin" % i, "data/f%02d.bin" % i)
shutil.rmtree(work + "/src")
# The damaged copy: a block of zeros in the middle of entry 21's (text) data.
with zipfile.ZipFile(work + "/intact.zip") as z:
    info = z.getinfo("data/f21.bin")
buf = bytearray(open(work + "/intact.zip", "rb").read())
start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra) + info.compress_size // 2
buf[start:start + 4096] = bytes(4096)
open(work + "/in.zip", "wb").write(buf)
print("archive: %.1f MB, 56 entries (half text, half incompressible); the copy has one damaged entry"
      % (len(buf) / 1e6))
PY

python3 - "$CLI" "$SEVENZ" "$WORK" <<'PY'
import os, shutil, subprocess, sys, time
cli, sevenz, work = sys.argv[1:4]

def timed(cmd, cwd=work):
    t = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t

def clean(*paths):
    for p in paths:
        shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else (os.path.exists(p) and os.remove(p))

def passes(archive):
    return subprocess.run(["unzip", "-tqq", archive], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0

results = {}
for label, archive in (("intact", "intact.zip"), ("one damaged entry", "in.zip")):
    out = work + "/k-" + archive
    clean(out)
    # Best of three, taken in turns, so that a noisy neighbour on a shared machine weighs on
    # both sides alike.
    tests, repairs = [], []
    for _ in range(3):
        tests.append(timed([cli, "test", "-q", archive]))
        clean(out)
        repairs.append(timed([cli, "repair", "-q", archive, "-o", out, "--force"]))
    test, repair = min(tests), min(repairs)
    results[label] = repair
    print("%-18s keldor-cli test %7.2f s   repair %7.2f s   ratio repair / test %5.2f   (repaired archive passes unzip -t: %s)"
          % (label, test, repair, repair / test, "yes" if passes(out) else "NO"))
    clean(out)

k = results["one damaged entry"]
clean(work + "/ff.zip")
ff = timed(["bash", "-c", "yes | zip -FF in.zip --out ff.zip"])
clean(work + "/x", work + "/x.zip")
os.makedirs(work + "/x")
t = time.perf_counter()
subprocess.run([sevenz, "x", "-y", "-bd", "-o" + work + "/x", work + "/in.zip"],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
subprocess.run(["zip", "-q", "-9", "-r", "../x.zip", "."], cwd=work + "/x")
sx = time.perf_counter() - t
print("on the damaged copy:")
print("zip -FF                 %7.2f s   ratio keldor repair / zip -FF          %.2f   (its archive passes unzip -t: %s)"
      % (ff, k / ff, "yes" if passes(work + "/ff.zip") else "NO"))
print("7zz x + zip -9 -r       %7.2f s   ratio keldor repair / (7zz x + zip -9) %.2f" % (sx, k / sx))
PY
