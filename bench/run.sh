#!/usr/bin/env bash
# Opening and listing benchmark: an intact archive of 65,535 small entries and a damaged
# copy (end record and directory cut off, so the entry list comes from the rebuild walk),
# timed with Keldor's lister side by side with `zipinfo -1` on the intact one.
# Usage: bench/run.sh [build-dir] (default build/default). Prints best-of-N times and ratios.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-list -j 2 >/dev/null
LISTER="$BUILD/bench/keldor-list"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" <<'PY'
import sys, zipfile, struct
work = sys.argv[1]
path = work + "/intact.zip"
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(65535):
        z.writestr("dir%03d/file%05d.txt" % (i % 500, i), "entry %d\n" % i)
data = open(path, "rb").read()
eocd = data.rfind(b"PK\x05\x06")
cd_offset = struct.unpack("<I", data[eocd + 16:eocd + 20])[0]
open(work + "/damaged.zip", "wb").write(data[:cd_offset])
PY

python3 - "$LISTER" "$WORK" <<'PY'
import subprocess, sys, time
lister, work = sys.argv[1], sys.argv[2]
RUNS = 7

def best(cmd):
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times), r.stdout

zi, zout = best(["zipinfo", "-1", work + "/intact.zip"])
ki, kout = best([lister, work + "/intact.zip"])
kd, dout = best([lister, work + "/damaged.zip"])
assert kout == zout, "keldor-list and zipinfo -1 disagree on the intact archive"
assert dout == zout, "the walk did not find every entry of the damaged copy"
print("65,535 entries, best of %d runs, listing to a pipe" % RUNS)
print("  zipinfo -1      intact   %8.1f ms" % (zi * 1000))
print("  keldor-list     intact   %8.1f ms   ratio to zipinfo %.2f (goal <= 1.00)" % (ki * 1000, ki / zi))
print("  keldor-list     damaged  %8.1f ms   ratio to zipinfo %.2f (goal <= 3.00)" % (kd * 1000, kd / zi))
PY
