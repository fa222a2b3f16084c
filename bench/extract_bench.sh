#!/usr/bin/env bash
# Extraction benchmark: keldor-cli extract side by side with `unzip` and `bsdtar -x`, on
#   small   SMALL files of 1-4 KiB in folders of 100 (default 20,000; Python's zipfile)
#   mixed   a tree of real files: /usr/include, /usr/lib/python3 and /usr/share/doc (zip -r)
#   big     one entry of BIG_MIB MiB of log-like text (default 2048; deflated by 7zz, or zip)
# keldor-cli runs on one thread (KELDOR_THREADS=1) and on all cores; every run writes into a
# fresh folder, and the times are medians of RUNS rounds (default 3) taken in turns, each round
# starting with another tool, so a noisy neighbour weighs on every side alike. Printed: the
# times, keldor (all cores) / the fastest peer (goal <= 0.5), and all cores / one thread
# (goal <= 1.0).
# Usage: bench/extract_bench.sh [build-dir] (default build/default). KELDOR_CLI names another
# keldor-cli to time (an older build, for a before and after); KEEP=dir keeps the archives in
# dir for the next run; ONLY=small,mixed,big picks fixtures.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
if [ -z "${KELDOR_CLI:-}" ]; then
  cmake --build "$BUILD" --target keldor-cli -j 2 >/dev/null
  KELDOR_CLI="$BUILD/cli/keldor-cli"
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
STORE="${KEEP:-$WORK}"
mkdir -p "$STORE"
SMALL="${SMALL:-20000}"
BIG_MIB="${BIG_MIB:-2048}"
ONLY="${ONLY:-small,mixed,big}"

make_small() {
  python3 - "$1" "$SMALL" <<'PY'
import random, sys, zipfile
out, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(3)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(count):
        line = b"line %d of file %d, %x\n" % (i, i, rng.getrandbits(48))
        z.writestr("d%04d/f%06d.txt" % (i // 100, i), (line * (rng.randrange(1024, 4096) // len(line) + 1))[:4096])
PY
}

make_mixed() {
  local tree="$WORK/tree"
  mkdir -p "$tree"
  for d in /usr/include /usr/lib/python3 /usr/share/doc; do
    [ -d "$d" ] && cp -r --dereference "$d" "$tree/$(basename "$d")" 2>/dev/null || true
  done
  (cd "$tree" && zip -q -r -6 "$1" .) || true
  rm -rf "$tree"
}

make_big() {
  local text="$WORK/big.log"
  python3 - "$text" "$BIG_MIB" <<'PY'
import random, sys
out, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
words = [("w%05d" % rng.randrange(100000)).encode() for _ in range(5000)]
lines = []
n = 0
while n < 16 << 20:
    line = b"2026-12-%02d INFO req=%08x %s %s %s\n" % (rng.randrange(1, 29), rng.getrandbits(32),
                                                         rng.choice(words), rng.choice(words), rng.choice(words))
    lines.append(line); n += len(line)
chunk = b"".join(lines)[:16 << 20]
with open(out, "wb") as f:
    for i in range(mib // 16):
        f.write(chunk[i % 4096:] + chunk[:i % 4096])
PY
  if command -v 7zz >/dev/null; then
    (cd "$WORK" && 7zz a -tzip -mx=5 -bso0 -bsp0 "$1" big.log >/dev/null)
  else
    (cd "$WORK" && zip -q -6 "$1" big.log)
  fi
  rm -f "$text"
}

for fixture in small mixed big; do
  case ",$ONLY," in *",$fixture,"*) ;; *) continue ;; esac
  archive="$STORE/$fixture.zip"
  if [ ! -s "$archive" ]; then
    echo "making $fixture.zip ..." >&2
    "make_$fixture" "$archive"
  fi
done

python3 - "$KELDOR_CLI" "$WORK" "$STORE" "$ONLY" <<'PY'
import os, shutil, statistics, subprocess, sys, time
cli, work, store, only = sys.argv[1:5]
runs = int(os.environ.get("RUNS", "3"))
cores = os.cpu_count()

def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    # What the run before left dirty is written out first, so that no run is held up by
    # the writeback of another's files.
    os.sync()

def timed(cmd, out, env=None):
    fresh(out)
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    took = time.perf_counter() - t
    if r.returncode not in (0, 1):
        sys.stderr.write("%s: exit %d: %s\n" % (cmd[0], r.returncode, r.stderr.decode(errors="replace")[-300:]))
    return took

one = dict(os.environ, KELDOR_THREADS="1")
allcores = {k: v for k, v in os.environ.items() if k != "KELDOR_THREADS"}
print("extraction, %d cores, medians of %d rounds; keldor-cli: %s" % (cores, runs, cli))
print("%-7s %9s %9s %9s %9s   %-22s %s" % ("fixture", "keldor", "keldor-1", "unzip", "bsdtar",
                                        "keldor / fastest peer", "all cores / one thread"))
for fixture in ("small", "mixed", "big"):
    if fixture not in only.split(","):
        continue
    archive = os.path.join(store, fixture + ".zip")
    if not os.path.exists(archive):
        continue
    out = os.path.join(work, "out")
    tools = {
        "keldor": ([cli, "extract", "-q", "-d", out, archive], allcores),
        "keldor-1": ([cli, "extract", "-q", "-d", out, archive], one),
        "unzip": (["unzip", "-qq", "-o", archive, "-d", out], None),
        "bsdtar": (["bsdtar", "-xf", archive, "-C", out], None),
    }
    times = {name: [] for name in tools}
    # Each round starts with another tool: no tool always comes first after the deletion of
    # the files the last one wrote.
    names = list(tools)
    for round in range(runs):
        for name in names[round % len(names):] + names[:round % len(names)]:
            cmd, env = tools[name]
            times[name].append(timed(cmd, out, env))
    shutil.rmtree(out, ignore_errors=True)
    med = {name: statistics.median(t) for name, t in times.items()}
    peer = min(med["unzip"], med["bsdtar"])
    print("%-7s %8.2fs %8.2fs %8.2fs %8.2fs   %5.2f (goal <= 0.50)     %5.2f (goal <= 1.00)"
          % (fixture, med["keldor"], med["keldor-1"], med["unzip"], med["bsdtar"],
             med["keldor"] / peer, med["keldor"] / med["keldor-1"]))
PY
