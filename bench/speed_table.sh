#!/usr/bin/env bash
# Speed table: each job Keldor does, timed with every core and with one thread
# (KELDOR_THREADS=1), side by side with the peers that do the same job (Info-ZIP zip and
# unzip, bsdtar, 7-Zip's 7zz), on fixtures built here in a temporary folder and removed
# afterwards. Prints, per job, the median times, the fastest peer, and the ratios
# all cores / fastest peer and all cores / one thread (lower is better), with the number of
# cores the machine has.
#
#   extract a tree of real files (system headers, documentation, Python's library)
#   extract many files of 1-4 KiB
#   extract one big entry
#   test one big entry (against 7zz t -mmt1: one thread, as Keldor's test of one entry is)
#   test many small files
#   add many small files (against zip -9)
#   repair an intact archive (against its own test)
#   add one big text file (against zip -9; the sizes are compared too)
#
# Default sizes run in a few minutes; --full takes the full sizes (27,683 real files,
# 100,000 small files, a 2,000 MiB entry, a 600 MB text file, 5 runs).
# --runs N sets the runs per command (timed in turns, median kept).
# --others also runs bench/extract_bench.sh and the memory/cores benches when present.
# Usage: bench/speed_table.sh [--full] [--runs N] [--others] [build-dir]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FULL=0
RUNS=""
OTHERS=0
BUILD="$ROOT/build/default"
while [ $# -gt 0 ]; do
    case "$1" in
        --full) FULL=1 ;;
        --runs) RUNS="$2"; shift ;;
        --others) OTHERS=1 ;;
        *) BUILD="$1" ;;
    esac
    shift
done
cmake --build "$BUILD" --target keldor-cli -j 2 >/dev/null
CLI="$BUILD/cli/keldor-cli"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

if [ "$FULL" = 1 ]; then
    REAL_FILES=27683 SMALL_FILES=100000 BIG_ENTRY_MB=2000 BIG_TEXT_MB=572 RUNS="${RUNS:-5}"
else
    REAL_FILES=10000 SMALL_FILES=20000 BIG_ENTRY_MB=256 BIG_TEXT_MB=150 RUNS="${RUNS:-3}"
fi

# The fixtures. Real files: the first REAL_FILES plain files under these system folders,
# archived by zip -9 as a user would have them.
(cd / && find usr/include usr/lib/python3* usr/share -type f -size -4M 2>/dev/null |
    head -n "$REAL_FILES" >"$WORK/real.list") || true # find ends on a closed pipe
(cd / && zip -q -9 "$WORK/real.zip" -@ <"$WORK/real.list")
python3 - "$WORK" "$SMALL_FILES" "$BIG_ENTRY_MB" "$BIG_TEXT_MB" <<'PY'
import os, random, sys
work, small, entry_mb, text_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(36)
words = ["archive", "entry", "header", "central", "directory", "local", "deflate", "stream",
         "volume", "repair", "damaged", "salvage", "report", "folder", "password", "offset",
         "the", "a", "of", "and", "to", "in", "is", "that", "for", "it", "with", "as", "was"]
def text(n):
    out, size = [], 0
    while size < n:
        if rng.random() < 0.3:
            line = "%d INFO worker-%02d processed item %07d in %4d ms status=%s\n" % (
                1700000000 + size, rng.randint(0, 15), rng.randint(0, 9999999), rng.randint(1, 2000),
                rng.choice(["ok", "retry", "fail"]))
        else:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(5, 14))) + ".\n"
        out.append(line); size += len(line)
    return "".join(out).encode()[:n]
# Many small files of 1-4 KiB, a hundred to a folder.
for i in range(small):
    folder = os.path.join(work, "small", "d%04d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
        f.write(text(rng.randint(1024, 4096)))
# Big files: an 8 MiB block of text over and over (each repeat lies far beyond the deflate
# window, so it costs a compressor what new text does).
block = text(8 << 20)
def big(path, mb):
    with open(path, "wb") as f:
        left = mb << 20
        while left > 0:
            f.write(block[:min(left, len(block))]); left -= len(block)
os.makedirs(os.path.join(work, "entry"), exist_ok=True)
big(os.path.join(work, "entry", "big.txt"), entry_mb)
big(os.path.join(work, "big.txt"), text_mb)
PY
(cd "$WORK" && zip -q -r -9 small.zip small && (cd entry && zip -q -1 ../entry.zip big.txt) && rm -r entry)

python3 - "$CLI" "$WORK" "$RUNS" <<'PY'
import os, shutil, statistics, subprocess, sys, time
cli, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
have = {tool: shutil.which(tool) is not None for tool in ("zip", "unzip", "bsdtar", "7zz")}
cores = os.cpu_count()

def run(cmd, env=None, cwd=None, before=None):
    if before:
        before()
    t = time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd or work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - t
    if r.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return took

def medians(commands):
    """commands: name -> (cmd, env, before); timed in turns, the median of each kept."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, (cmd, env, before) in commands.items():
            times[name].append(run(cmd, env, before=before))
    return {name: statistics.median(t) for name, t in times.items()}

one = dict(os.environ, KELDOR_THREADS="1")
out = os.path.join(work, "out")
def fresh(path):
    # The data the last run wrote goes to the disk first, so that no run pays for another's.
    return lambda: (shutil.rmtree(path, ignore_errors=True), os.makedirs(path, exist_ok=True), os.sync())
def gone(path):
    return lambda: os.path.exists(path) and os.remove(path)

rows = []
def row(job, m, peers, extra=""):
    best = min(peers, key=lambda p: m[p]) if peers else None
    rows.append((job, m["all"], m["one"], best, m[best] if best else None, extra))

def extract(job, archive):
    commands = {"all": ([cli, "-q", "extract", archive, "-d", out], None, fresh(out)),
                "one": ([cli, "-q", "extract", archive, "-d", out], one, fresh(out))}
    peers = []
    if have["bsdtar"]:
        commands["bsdtar"] = (["bsdtar", "-xf", archive, "-C", out], None, fresh(out)); peers.append("bsdtar")
    if have["unzip"]:
        commands["unzip"] = (["unzip", "-qq", "-o", archive, "-d", out], None, fresh(out)); peers.append("unzip")
    if have["7zz"]:
        commands["7zz"] = (["7zz", "x", "-y", "-bso0", "-bsp0", "-o" + out, archive], None, fresh(out)); peers.append("7zz")
    row(job, medians(commands), peers)
    shutil.rmtree(out, ignore_errors=True) # a big extraction need not stay on the disk

def test(job, archive, peers):
    commands = {"all": ([cli, "-q", "test", archive], None, None), "one": ([cli, "-q", "test", archive], one, None)}
    for name, cmd in peers.items():
        commands[name] = (cmd, None, None)
    row(job, medians(commands), list(peers))

def count(archive):
    return int(subprocess.run(["unzip", "-Z1", archive], stdout=subprocess.PIPE, check=True).stdout.count(b"\n"))

real, small, entry = (os.path.join(work, n) for n in ("real.zip", "small.zip", "entry.zip"))
mb = lambda p: os.path.getsize(p) / 1e6
extract("extract %d real entries, %.0f MB" % (count(real), mb(real)), real)
extract("extract %d entries of 1-4 KiB" % count(small), small)
import zipfile
extract("extract one %.0f MB entry" % (zipfile.ZipFile(entry).infolist()[0].file_size / 1e6), entry)
test("test one big entry", entry, {"7zz -mmt1": ["7zz", "t", "-mmt1", "-bso0", "-bsp0", entry]} if have["7zz"] else {})
small_peers = {}
if have["unzip"]:
    small_peers["unzip -t"] = ["unzip", "-tqq", small]
if have["7zz"]:
    small_peers["7zz t"] = ["7zz", "t", "-bso0", "-bsp0", small]
test("test many small files", small, small_peers)

added = os.path.join(work, "added.zip")
commands = {"all": ([cli, "-q", "add", added, "small"], None, gone(added)),
            "one": ([cli, "-q", "add", added, "small"], one, gone(added))}
if have["zip"]:
    commands["zip -9"] = (["zip", "-q", "-r", "-9", added, "small"], None, gone(added))
row("add many small files", medians(commands), ["zip -9"] if have["zip"] else [])

repaired = os.path.join(work, "repaired.zip")
m = medians({"all": ([cli, "-q", "repair", real, "-o", repaired], None, gone(repaired)),
             "one": ([cli, "-q", "repair", real, "-o", repaired], one, gone(repaired)),
             "its test": ([cli, "-q", "test", real], None, None)})
row("repair of an intact archive", m, ["its test"])

sizes = {}
def add_big(name, cmd, env):
    path = os.path.join(work, name + ".zip")
    return (cmd + [path, "big.txt"], env, gone(path))
commands = {"all": add_big("all", [cli, "-q", "add"], None), "one": add_big("one", [cli, "-q", "add"], one)}
if have["zip"]:
    commands["zip -9"] = add_big("zip", ["zip", "-q", "-9"], None)
m = medians(commands)
subprocess.run(["unzip", "-tqq", os.path.join(work, "all.zip")], check=True)
size_ratio = ""
if have["zip"]:
    size_ratio = "size %.4fx zip -9's" % (os.path.getsize(os.path.join(work, "all.zip")) /
                                          os.path.getsize(os.path.join(work, "zip.zip")))
row("add one %.0f MB text file" % (os.path.getsize(os.path.join(work, "big.txt")) / 1e6), m,
    ["zip -9"] if have["zip"] else [], size_ratio)

print("Keldor side by side with its peers: %d cores, median of %d runs in turns" % (cores, runs))
print("%-40s %9s %9s %-11s %9s %9s %9s  %s" % ("job", "all", "one", "best peer", "peer", "all/peer", "all/one", ""))
for job, a, o, peer, p, extra in rows:
    print("%-40s %8.2fs %8.2fs %-11s %8.2fs %9.2f %9.2f  %s" % (job, a, o, peer or "-", p or 0, a / p if p else 0, a / o, extra))
PY

if [ "$OTHERS" = 1 ]; then
    for other in "$ROOT"/bench/extract_bench.sh "$ROOT"/bench/*memory*.sh "$ROOT"/bench/*cores*.sh; do
        if [ -x "$other" ] && [ "$other" != "${BASH_SOURCE[0]}" ]; then
            echo
            echo "== $(basename "$other")"
            "$other" "$BUILD" || echo "($(basename "$other") failed)"
        fi
    done
fi
