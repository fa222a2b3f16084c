#!/usr/bin/env bash
# Decoding benchmark of the methods other than deflate: one ~100 MB entry of compressible text
# per method (bzip2, LZMA and xz written by 7-Zip, Zstandard by the zstd tool wrapped in a ZIP
# here, deflate by 7-Zip for reference), tested with `keldor-cli -q test` side by side with
# `7zz t -mmt1`; bzip2 and Zstandard also with `bzip2 -t` and `zstd -t` on the bare stream, the
# libraries Keldor decodes with.
# Usage: bench/method_decode_bench.sh [build-dir] (default build/default). Prints best-of-N
# times and the ratio Keldor / peer (below 1: Keldor is faster).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-cli -j 2 >/dev/null
CLI="$BUILD/cli/keldor-cli"
SEVENZ="$(command -v 7zz || command -v 7z)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/big.txt" <<'PY'
import random, sys
rng = random.Random(2024)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))))
         for _ in range(3000)]
# Words drawn afresh all the way, so that no method finds long repeats.
with open(sys.argv[1], "wb") as f:
    for _ in range(100):
        f.write(" ".join(rng.choices(words, k=180000)).encode()[: 1 << 20])
PY

for method in Deflate BZip2 LZMA XZ; do
    (cd "$WORK" && "$SEVENZ" a -tzip -bso0 -bsp0 -mm="$method" -mx=5 "$WORK/$method.zip" big.txt)
done
zstd -q -3 -c "$WORK/big.txt" > "$WORK/big.zst"
bzip2 -9 -c "$WORK/big.txt" > "$WORK/big.bz2"
python3 - "$WORK/big.txt" "$WORK/big.zst" "$WORK/Zstandard.zip" <<'PY'
import os, struct, sys, zlib
plain, packed, out = sys.argv[1:]
crc = 0
with open(plain, "rb") as f:
    for block in iter(lambda: f.read(1 << 20), b""):
        crc = zlib.crc32(block, crc)
size = os.path.getsize(plain)
data = open(packed, "rb").read()
name = b"big.txt"
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0, 0x5A21, crc, len(data), size, len(name), 0) + name
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 93, 0, 0x5A21, crc, len(data), size,
                      len(name), 0, 0, 0, 0, 0x20, 0) + name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
with open(out, "wb") as f:
    f.write(local); f.write(data); f.write(central); f.write(end)
PY

python3 - "$CLI" "$SEVENZ" "$WORK" <<'PY'
import subprocess, sys, time
cli, sevenz, work = sys.argv[1:]
RUNS = 3

def best(cmd):
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t)
    return min(times)

print("%-10s %10s %10s %-18s %7s" % ("method", "keldor s", "peer s", "peer", "ratio"))
for method in ["Deflate", "BZip2", "LZMA", "XZ", "Zstandard"]:
    archive = "%s/%s.zip" % (work, method)
    ours = best([cli, "-q", "test", archive])
    peer = best([sevenz, "t", "-mmt1", archive])
    print("%-10s %10.2f %10.2f %-18s %7.2f" % (method, ours, peer, "7zz t -mmt1", ours / peer))
    # The library Keldor decodes with, on a bare stream: for bzip2, what is left is Keldor's
    # block by block decoding.
    bare = {"BZip2": ["bzip2", "-t", work + "/big.bz2"], "Zstandard": ["zstd", "-q", "-t", work + "/big.zst"]}
    if method in bare:
        lib = best(bare[method])
        print("%-10s %10.2f %10.2f %-18s %7.2f" % ("", ours, lib, " ".join(bare[method][:2]), ours / lib))
PY
