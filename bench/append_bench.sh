#!/usr/bin/env bash
# Adding one small file to a large archive (~1 GB by default): `zip -q archive file` beside
# `keldor-cli -q add archive file`, each on a fresh copy of the same archive. zip writes the
# whole archive anew; Keldor writes the new entry and a directory behind the old entries and
# never copies them. Prints best-of-N times and the ratio, then checks Keldor's result with
# unzip -t, 7zz t and Python's zipfile.
# Usage: bench/append_bench.sh [build-dir] (default build/default); ARCHIVE_MB sets the size.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-cli -j 2 >/dev/null
CLI="$BUILD/cli/keldor-cli"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
MB="${ARCHIVE_MB:-1024}"

# Sixteen stored entries of noise and a few hundred small deflated ones.
python3 - "$WORK/base.zip" "$MB" <<'PY'
import random, sys, zipfile
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
with zipfile.ZipFile(path, "w") as z:
    piece = mb * 1024 * 1024 // 16
    for i in range(16):
        z.writestr(zipfile.ZipInfo("big/blob%02d.bin" % i), rng.randbytes(piece), zipfile.ZIP_STORED)
    for i in range(300):
        z.writestr("small/note%03d.txt" % i, ("note %d " % i) * 200, zipfile.ZIP_DEFLATED)
PY
printf 'one more small file, added last\n%.0s' {1..50} > "$WORK/added.txt"

python3 - "$CLI" "$WORK" <<'PY'
import os, shutil, subprocess, sys, time
cli, work = sys.argv[1], sys.argv[2]
RUNS = 3
base = os.path.join(work, "base.zip")
added = os.path.join(work, "added.txt")

def best(name, cmd):
    times = []
    for _ in range(RUNS):
        target = os.path.join(work, name + ".zip")
        shutil.copyfile(base, target)
        os.sync()
        t = time.perf_counter()
        subprocess.run(cmd(target), check=True, cwd=work, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times), os.path.getsize(target)

zt, zs = best("zip", lambda target: ["zip", "-q", target, "added.txt"])
kt, ks = best("keldor", lambda target: [cli, "-q", "add", target, added])
keldor = os.path.join(work, "keldor.zip")
subprocess.run(["unzip", "-tqq", keldor], check=True)
subprocess.run(["7zz", "t", keldor], check=True, stdout=subprocess.DEVNULL)
subprocess.run([sys.executable, "-c", "import sys,zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None", keldor], check=True)
print("adding one %d-byte file to a %.0f MB archive, best of %d runs" % (os.path.getsize(added), os.path.getsize(base) / 1e6, RUNS))
print("  zip -q          %8.3f s   %12d bytes" % (zt, zs))
print("  keldor-cli add  %8.3f s   %12d bytes" % (kt, ks))
print("  time ratio keldor/zip %.4f (goal <= 1.00)" % (kt / zt))
PY
