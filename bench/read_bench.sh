#!/usr/bin/env bash
# Test and extract benchmark: a ~200 MB archive of mixed content (compressible text,
# incompressible noise, thousands of small files) made by Info-ZIP zip, tested with
# Keldor's engine side by side with `unzip -tq` and `7zz t`, and extracted side by side with
# `unzip -oq`; also the peak memory of Keldor's runs.
# Usage: bench/read_bench.sh [build-dir] (default build/default). Prints best-of-N times and ratios.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-read keldor-cli -j 2 >/dev/null
READER="$BUILD/bench/keldor-read"
CLI="$BUILD/cli/keldor-cli"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/src" <<'PY'
import os, random, sys
src = sys.argv[1]
rng = random.Random(2024)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))))
         for _ in range(3000)]
base = " ".join(rng.choice(words) for _ in range(200000)).encode()  # ~1.3 MB of text
def text(n, seed):
    start = seed * 7919 % len(base)
    out = (base[start:] + base[:start])
    while len(out) < n:
        out += out
    return out[:n]
os.makedirs(src + "/text"); os.makedirs(src + "/noise"); os.makedirs(src + "/small")
for i in range(60):
    open("%s/text/t%02d.txt" % (src, i), "wb").write(text(2 << 20, i))
for i in range(20):
    open("%s/noise/n%02d.bin" % (src, i), "wb").write(os.urandom(2 << 20))
for i in range(4000):
    d = "%s/small/d%02d" % (src, i % 40)
    os.makedirs(d, exist_ok=True)
    open("%s/f%04d.txt" % (d, i), "wb").write(text(10 << 10, i + 100))
PY
(cd "$WORK/src" && zip -qr "$WORK/mixed.zip" .)
rm -rf "$WORK/src"

SEVENZ="$(command -v 7zz || command -v 7z)"
python3 - "$READER" "$WORK" "$SEVENZ" "$CLI" <<'PY'
import os, shutil, subprocess, sys, time
reader, work, sevenz, cli = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
archive = work + "/mixed.zip"
RUNS = 3
peak = {}

def best(cmd, folder=None):
    times = []
    for _ in range(RUNS):
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        t = time.perf_counter()
        child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        times.append(time.perf_counter() - t)
        assert os.waitstatus_to_exitcode(status) == 0, cmd
        peak[cmd[0]] = max(peak.get(cmd[0], 0), usage.ru_maxrss)
        if "env" == cmd[0] or cmd[0] == cli:
            peak[cli] = max(peak.get(cli, 0), usage.ru_maxrss)
    return min(times)

ut = best(["unzip", "-tq", archive])
st = best([sevenz, "t", "-bd", archive])
kt = best([reader, "test", archive])
# The test worker as a user runs it: every core, one test per entry, the report in order.
ct = best([cli, "test", "-q", archive])
ct1 = best(["env", "KELDOR_THREADS=1", cli, "test", "-q", archive])
ux = best(["unzip", "-oq", archive, "-d", work + "/u"], work + "/u")
kx = best([reader, "extract", archive, work + "/k"], work + "/k")
cx = best([cli, "extract", "-q", archive, "-d", work + "/c"], work + "/c")
cx1 = best(["env", "KELDOR_THREADS=1", cli, "extract", "-q", archive, "-d", work + "/c"], work + "/c")
subprocess.run(["diff", "-r", work + "/u", work + "/c"], check=True)
subprocess.run(["diff", "-r", work + "/u", work + "/k"], check=True)
size = os.path.getsize(archive) / 1e6
print("mixed archive: %.0f MB packed, 200 MB of content, 4,080 entries; best of %d runs" % (size, RUNS))
print("  unzip -tq            %8.0f ms" % (ut * 1000))
print("  7zz t                %8.0f ms" % (st * 1000))
print("  keldor-read test     %8.0f ms   ratio to unzip %.2f (goal <= 0.35), to 7zz %.2f (goal <= 0.60)"
      % (kt * 1000, kt / ut, kt / st))
print("  keldor-cli test -q   %8.0f ms   ratio to unzip %.2f, to 7zz %.2f (one core: %.0f ms)"
      % (ct * 1000, ct / ut, ct / st, ct1 * 1000))
print("  unzip -oq            %8.0f ms" % (ux * 1000))
print("  keldor-read extract  %8.0f ms   ratio to unzip %.2f (goal <= 0.40)" % (kx * 1000, kx / ux))
print("  keldor-cli extract -q %8.0f ms   ratio to unzip %.2f (one core: %.0f ms)" % (cx * 1000, cx / ux, cx1 * 1000))
print("  peak memory: keldor-read %.0f MB, keldor-cli %.0f MB (goal < 256)" % (peak[reader] / 1024, peak[cli] / 1024))
PY
