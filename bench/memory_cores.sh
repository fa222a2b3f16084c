#!/usr/bin/env bash
# Memory and time against the number of cores: keldor-cli test and extract of many small
# entries and of many empty ones, at 1, 2 and all cores (KELDOR_THREADS), with the peak
# resident memory and wall time of each run as /usr/bin/time -v reports them, side by side
# with `unzip` and `7zz`. Goals: peak memory at all cores within 1.5x of one thread; a test of
# many small entries at all cores at most 0.6x of one thread; extraction never slower with
# more threads than with one.
# Usage: bench/memory_cores.sh [build-dir] (default build/default). RUNS=n (default 3) sets
# the runs per cell (the median time and the largest peak are shown); SKIP_EMPTY_EXTRACT=1
# leaves out the extraction of 500,000 empty files, which takes minutes on a slow disk;
# KELDOR_CLI=path measures that keldor-cli instead (an older build, for before and after).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
if [ -n "${KELDOR_CLI:-}" ]; then
  CLI="$KELDOR_CLI"
else
  cmake --build "$BUILD" --target keldor-cli -j 2 >/dev/null
  CLI="$BUILD/cli/keldor-cli"
fi
SEVENZ="$(command -v 7zz || command -v 7z || true)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" <<'PY'
import random, sys, zipfile
work = sys.argv[1]
rng = random.Random(36)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(2000)]
text = " ".join(rng.choice(words) for _ in range(40000)).encode()
with zipfile.ZipFile(work + "/small.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(100000):
        n = rng.randint(1024, 4096)
        at = rng.randrange(len(text) - n)
        z.writestr("d%03d/f%06d.txt" % (i % 1000, i), text[at:at + n])
with zipfile.ZipFile(work + "/empty.zip", "w", zipfile.ZIP_STORED, allowZip64=True) as z:
    for i in range(500000):
        z.writestr("e%03d/x%06d" % (i % 1000, i), b"")
PY

python3 - "$CLI" "$WORK" "$SEVENZ" "${RUNS:-3}" "${SKIP_EMPTY_EXTRACT:-0}" <<'PY'
import os, re, shutil, statistics, subprocess, sys
cli, work, sevenz, runs, skip_empty_extract = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "1"
cores = os.cpu_count() or 1
out = work + "/out"

def measure(cmd, threads=None, folder=False):
    """Median wall seconds and largest peak RSS (MB) over the runs."""
    walls, peaks = [], []
    env = dict(os.environ)
    if threads is not None:
        env["KELDOR_THREADS"] = str(threads)
    for _ in range(runs):
        if folder:
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
        r = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (r.returncode, " ".join(cmd), r.stderr[-2000:]))
        wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", r.stderr)
        rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
        walls.append(int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3)))
        peaks.append(int(rss.group(1)) / 1024)
    if folder:
        shutil.rmtree(out, ignore_errors=True)
    return statistics.median(walls), max(peaks)

def row(label, wall, peak, note=""):
    print("  %-30s %9.2f s %9.1f MB %s" % (label, wall, peak, note))

levels = sorted({1, 2, cores})
jobs = [("test", "small.zip", "100,000 entries of 1-4 KiB"),
        ("test", "empty.zip", "500,000 empty entries"),
        ("extract", "small.zip", "100,000 entries of 1-4 KiB")]
if not skip_empty_extract:
    jobs.append(("extract", "empty.zip", "500,000 empty entries"))
print("%d cores; median wall time and largest peak RSS of %d runs each" % (cores, runs))
for job, name, what in jobs:
    archive = work + "/" + name
    print("\n%s %s (%s, %.1f MB)" % (job, name, what, os.path.getsize(archive) / 1e6))
    extracting = job == "extract"
    if extracting:
        peers = [("unzip -oq", ["unzip", "-oq", archive, "-d", out])]
        if sevenz:
            peers.append(("7zz x", [sevenz, "x", "-bd", "-y", "-o" + out, archive]))
        cmd = [cli, "extract", "-q", archive, "-d", out]
    else:
        peers = [("unzip -tq", ["unzip", "-tq", archive])]
        if sevenz:
            peers.append(("7zz t", [sevenz, "t", "-bd", archive]))
        cmd = [cli, "test", "-q", archive]
    for label, peer in peers:
        row(label, *measure(peer, folder=extracting))
    one = None
    for n in levels:
        wall, peak = measure(cmd, threads=n, folder=extracting)
        if one is None:
            one = (wall, peak)
            row("keldor-cli %s, %d thread" % (job, n), wall, peak)
        else:
            row("keldor-cli %s, %d threads" % (job, n), wall, peak,
                "time %.2fx, memory %.2fx of one thread" % (wall / one[0], peak / one[1]))
PY
