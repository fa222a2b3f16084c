#!/usr/bin/env bash
# Joining benchmark: a ~200 MB archive of 40 files split by Info-ZIP into 20 MB volumes, joined by
# Keldor's merge worker (one run per volume, as the merge wizard does it) side by side with
# Info-ZIP's own join, `zip -s 0 in.zip --out out.zip`. Both results are tested with unzip.
# Usage: bench/merge_bench.sh [build-dir] (default build/default). Prints best-of-N times
# and the ratio.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-merge -j 2 >/dev/null
MERGER="$BUILD/bench/keldor-merge"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/src"
# Files smaller than a volume: Info-ZIP 3.0's join breaks files that span three volumes.
for i in $(seq -w 1 40); do
    head -c 5000000 /dev/urandom >"$WORK/src/part$i.bin"
done
(cd "$WORK/src" && zip -q -0 -s 20m ../in.zip part*.bin)

python3 - "$MERGER" "$WORK" <<'PY'
import glob, os, subprocess, sys, time
merger, work = sys.argv[1], sys.argv[2]
RUNS = 3
volumes = sorted(glob.glob(work + "/in.z[0-9][0-9]")) + [work + "/in.zip"]

def best(cmd, out):
    times = []
    for _ in range(RUNS):
        if os.path.exists(out):
            os.remove(out)
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times)

zi = best(["zip", "-q", "-s", "0", work + "/in.zip", "--out", work + "/zip-out.zip"], work + "/zip-out.zip")
ke = best([merger, work + "/keldor-out.zip"] + volumes, work + "/keldor-out.zip")
for out in ("zip-out.zip", "keldor-out.zip"):
    subprocess.run(["unzip", "-tq", work + "/" + out], check=True, stdout=subprocess.DEVNULL)
size = sum(os.path.getsize(v) for v in volumes)
print("%d volumes, %.0f MB, best of %d runs" % (len(volumes), size / 1e6, RUNS))
print("  zip -s 0        %8.1f ms" % (zi * 1000))
print("  keldor-merge    %8.1f ms   ratio to zip %.2f (goal <= 1.00)" % (ke * 1000, ke / zi))
PY
