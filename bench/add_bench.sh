#!/usr/bin/env bash
# Adding benchmark: a ~100 MB folder of mixed content (prose-like text, log lines,
# incompressible noise, a thousand small files) added at level 9 by Keldor, side by side
# with `zip -9 -r -q` of the same folder. Prints best-of-N times, sizes, the ratios and the
# peak memory of Keldor's runs.
# Usage: bench/add_bench.sh [build-dir] (default build/default).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-add -j 2 >/dev/null
ADDER="$BUILD/bench/keldor-add"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/data" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1234)
words = ["archive", "entry", "header", "central", "directory", "local", "deflate", "stream",
         "volume", "repair", "damaged", "salvage", "report", "folder", "password", "offset",
         "the", "a", "of", "and", "to", "in", "is", "that", "for", "it", "with", "as", "was"]
def put(rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
def prose(n):
    out, size = [], 0
    while size < n:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(5, 14))) + ".\n"
        out.append(line); size += len(line)
    return "".join(out).encode()[:n]
def log(n):
    out, size, t = [], 0, 1700000000
    while size < n:
        t += rng.randint(0, 3)
        line = "%d INFO worker-%02d processed item %07d in %4d ms status=%s\n" % (
            t, rng.randint(0, 15), rng.randint(0, 9999999), rng.randint(1, 2000), rng.choice(["ok", "retry", "fail"]))
        out.append(line); size += len(line)
    return "".join(out).encode()[:n]
for i in range(8):
    put("text/book%02d.txt" % i, prose(5 * 1024 * 1024))
for i in range(4):
    put("logs/service%02d.log" % i, log(5 * 1024 * 1024))
for i in range(6):
    put("media/blob%02d.bin" % i, rng.randbytes(4 * 1024 * 1024))
for i in range(1000):
    kind = i % 3
    data = prose(12000) if kind == 0 else log(12000) if kind == 1 else rng.randbytes(6000) + prose(6000)
    put("small/d%02d/f%04d.dat" % (i // 100, i), data)
PY

python3 - "$ADDER" "$WORK" <<'PY'
import os, subprocess, sys, time
adder, work = sys.argv[1], sys.argv[2]
RUNS = 3
total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(work + "/data") for f in fs)

peak = {}

def best(cmd, out):
    times = []
    for _ in range(RUNS):
        if os.path.exists(out):
            os.remove(out)
        t = time.perf_counter()
        child = subprocess.Popen(cmd, cwd=work)
        _, status, usage = os.wait4(child.pid, 0)
        times.append(time.perf_counter() - t)
        assert os.waitstatus_to_exitcode(status) == 0, cmd
        peak[cmd[0]] = max(peak.get(cmd[0], 0), usage.ru_maxrss)
    return min(times), os.path.getsize(out)

zt, zs = best(["zip", "-9", "-r", "-q", work + "/zip.zip", "data"], work + "/zip.zip")
kt, ks = best([adder, work + "/keldor.zip", work + "/data"], work + "/keldor.zip")
subprocess.run(["unzip", "-tqq", work + "/keldor.zip"], check=True)
print("adding %.1f MB of mixed content at level 9, best of %d runs" % (total / 1e6, RUNS))
print("  zip -9 -r -q   %7.2f s   %11d bytes" % (zt, zs))
print("  keldor-add     %7.2f s   %11d bytes" % (kt, ks))
print("  time ratio %.3f (goal <= 0.50)   size ratio %.4f (goal <= 1.00)" % (kt / zt, ks / zs))
print("  keldor-add peak memory %.0f MB (goal < 256)" % (peak[adder] / 1024))
PY
