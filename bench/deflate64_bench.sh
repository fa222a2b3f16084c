#!/usr/bin/env bash
# Deflate64 decoding benchmark: a ~100 MB file of mixed content (text, binary records,
# repeats from beyond 32 KiB, some noise) and a ~100 MB file of text, each packed by
# `7zz -mm=Deflate64`, tested by Keldor's Deflate64 decoder (keldor-deflate64: decode and
# CRC-32, one core) side by side with `7zz t -mmt1` on the same archive.
# Usage: bench/deflate64_bench.sh [build-dir] (default build/default). Prints best-of-N times and the ratio.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-deflate64 -j 2 >/dev/null
DECODER="$BUILD/bench/keldor-deflate64"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/mixed.bin" "$WORK/text.txt" <<'PY'
import random, struct, sys
rng = random.Random(64)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))))
         for _ in range(3000)]
text = " ".join(rng.choice(words) for _ in range(300000)).encode()       # ~2 MB of text
records = b"".join(struct.pack("<IHHd", i * 2654435761 & 0xFFFFFFFF, i % 977, i % 13, i / 7.0)
                   for i in range(120000))                                # ~2 MB of records
far = rng.randbytes(50000) * 40                                           # 2 MB of far repeats
noise = rng.randbytes(1 << 20)
with open(sys.argv[1], "wb") as out:
    size = 0
    while size < 100_000_000:
        for part in (text, records, text[::-1], far, text, noise):
            start = rng.randrange(len(part) // 2)
            piece = part[start:start + (2 << 20)]
            out.write(piece)
            size += len(piece)
with open(sys.argv[2], "wb") as out:
    for i in range(50):
        start = rng.randrange(len(text) // 2)
        out.write((text[start:] + text)[:2 << 20])
PY
SEVENZ="$(command -v 7zz)"
for name in mixed.bin text.txt; do
    (cd "$WORK" && "$SEVENZ" a -tzip -mm=Deflate64 -mx=9 "${name%.*}.zip" "$name" >/dev/null)
    rm -f "$WORK/$name"
done

python3 - "$DECODER" "$WORK" "$SEVENZ" <<'PY'
import os, subprocess, sys, time
decoder, work, sevenz = sys.argv[1], sys.argv[2], sys.argv[3]
RUNS = 5

def best(cmd):
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times)

for kind in ("mixed", "text"):
    archive = "%s/%s.zip" % (work, kind)
    check = subprocess.run([decoder, archive], check=True, capture_output=True, text=True).stdout.strip()
    st = best([sevenz, "t", "-bd", "-mmt1", archive])
    kt = best([decoder, archive])
    size = os.path.getsize(archive) / 1e6
    print("%s Deflate64 archive: %.0f MB packed, one entry (%s); best of %d runs" % (kind, size, check, RUNS))
    print("  7zz t -mmt1          %8.0f ms" % (st * 1000))
    print("  keldor-deflate64     %8.0f ms   ratio to 7zz %.2f" % (kt * 1000, kt / st))
PY
