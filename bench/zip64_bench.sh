#!/usr/bin/env bash
# ZIP64 benchmark and multi-gigabyte round trip (not part of the test run).
#  1. A 4.6 GB file (sparse, zeros) zipped by Info-ZIP `zip`: tested with Keldor's engine side
#     by side with `unzip -tq`, extracted side by side with `unzip -oq`; peak RSS and time
#     ratios are printed, and the two extracted copies are compared.
#  2. The same file added by Keldor (a ZIP64 entry it writes), checked by `unzip -t`, `7zz t`
#     and Python's testzip.
#  3. The file stored (`zip -0`), so that an entry lies past 4 GiB; listed and tested with the
#     directory and, with the directory cut off, through the rebuild walk.
#  4. Listing 100,000 entries (a ZIP64 end record) against `zipinfo -1`, beside the
#     65,535-entry ratio.
#  5. Merge: the 4.6 GB file stored between two small ones, split by `zip -s 1g` into five
#     volumes and joined by `keldor-cli merge`, so that the last entry's local header and the
#     directory lie past 4 GiB; the result is tested by `unzip -tq`, `7zz t` and Python's
#     testzip, and timed beside Info-ZIP's own join (`zip -s 0 --out`).
#  6. Repair of the stored archive of step 3 by `keldor-cli repair`, whole and with its
#     directory cut off (entries found by walking the file): the result must be a valid
#     ZIP64 archive with small.txt past 4 GiB; timed beside `cp` of the archive, the floor
#     for a repair that copies entries as they are stored.
# ZIP64_BENCH_STEPS picks steps (default "1 2 3 4 5 6").
# Everything is made in a temporary folder below $TMPDIR (or /tmp) and removed at the end.
# Needs about 10 GB free there, and GNU time (/usr/bin/time) for the peak RSS.
# Usage: bench/zip64_bench.sh [build-dir]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-read keldor-add keldor-list keldor-cli -j 2 >/dev/null
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

FREE_KB=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
if [ "$FREE_KB" -lt $((10 * 1024 * 1024)) ]; then
    echo "zip64_bench: needs 10 GB free in $WORK, has $((FREE_KB / 1024)) MB" >&2
    exit 1
fi

python3 - "$BUILD/bench" "$WORK" <<'PY'
import os, shutil, subprocess, sys, time, zipfile

bench, work = sys.argv[1], sys.argv[2]
reader, adder, lister = bench + "/keldor-read", bench + "/keldor-add", bench + "/keldor-list"
cli = os.path.join(os.path.dirname(bench), "cli", "keldor-cli")
BIG = 4_600_000_000

def measure(cmd, folder=None, runs=1, ok=(0,)):
    """Best time and peak RSS (MB) of cmd, as GNU time reports them for the command alone."""
    best_t, peak = None, 0
    for _ in range(runs):
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        stats = work + "/time.txt"
        t = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%M"] + cmd,
                            stdout=subprocess.DEVNULL).returncode
        t = time.perf_counter() - t
        if rc not in ok:
            sys.exit("failed (%d): %s" % (rc, " ".join(cmd)))
        rss = int(open(stats).read().split()[-1]) / 1024
        best_t = t if best_t is None else min(best_t, t)
        peak = max(peak, rss)
    return best_t, peak

def row(label, t, rss, ref=None):
    ratio = "" if ref is None else "   time ratio %.2f (goal <= 1.00)" % (t / ref)
    print("  %-24s %8.1f s  peak RSS %6.1f MB%s" % (label, t, rss, ratio))

src = work + "/src"
os.makedirs(src)
big = src + "/zeros.bin"
with open(big, "wb") as f:
    f.truncate(BIG)                      # sparse: zip reads zeros, the disk holds nothing
open(src + "/small.txt", "w").write("a small file behind the big one\n")

STEPS = os.environ.get("ZIP64_BENCH_STEPS", "1 2 3 4 5 6").split()

def step1():
    """Info-ZIP archive: test and extract."""
    archive = work + "/infozip.zip"
    subprocess.run(["zip", "-q", archive, "zeros.bin", "small.txt"], cwd=src, check=True)
    print("1. Info-ZIP archive of a %.1f GB file (%d MB packed)" % (BIG / 1e9, os.path.getsize(archive) >> 20))
    ut, urss = measure(["unzip", "-tq", archive])
    kt, krss = measure([reader, "test", archive])
    row("unzip -tq", ut, urss)
    row("keldor-read test", kt, krss, ut)
    ux, uxrss = measure(["unzip", "-oq", archive, "-d", work + "/u"], work + "/u")
    shutil.rmtree(work + "/u")               # one 4.6 GB copy on disk at a time
    kx, kxrss = measure([reader, "extract", archive, work + "/k"], work + "/k")
    row("unzip -oq", ux, uxrss)
    row("keldor-read extract", kx, kxrss, ux)
    subprocess.run(["cmp", big, work + "/k/zeros.bin"], check=True)
    assert os.path.getsize(work + "/k/zeros.bin") == BIG
    shutil.rmtree(work + "/k")
    print("  goal: peak RSS under 64 MB; extracted copy identical to the source")
    os.remove(archive)

def step2():
    """Keldor writes the 4.6 GB entry."""
    ours = work + "/keldor.zip"
    t, rss = measure([adder, ours, src])
    print("2. keldor-add of the same folder: %.1f s, peak RSS %.1f MB, %d MB packed" % (t, rss, os.path.getsize(ours) >> 20))
    subprocess.run(["unzip", "-tqq", ours], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["7zz", "t", "-bso0", "-bsp0", ours], check=True)
    assert zipfile.ZipFile(ours).testzip() is None
    info = [i for i in zipfile.ZipFile(ours).infolist() if i.filename.endswith("zeros.bin")][0]
    assert info.file_size == BIG, info.file_size
    print("  unzip -t, 7zz t and Python testzip accept it; the entry lists %d bytes" % info.file_size)
    os.remove(ours)

def step3():
    """Stored: the second entry lies past 4 GiB; then the directory is lost."""
    stored = work + "/stored.zip"
    subprocess.run(["zip", "-q", "-0", stored, "zeros.bin", "small.txt"], cwd=src, check=True)
    listing = subprocess.run([lister, stored], check=True, stdout=subprocess.PIPE, text=True).stdout
    assert listing.split() == ["zeros.bin", "small.txt"], listing
    ut, urss = measure(["unzip", "-tq", stored])
    kt, krss = measure([reader, "test", stored])
    print("3. stored archive of %.1f GB, small.txt past 4 GiB" % (os.path.getsize(stored) / 1e9))
    row("unzip -tq", ut, urss)
    row("keldor-read test", kt, krss, ut)
    cut = os.path.getsize(stored)
    with open(stored, "rb") as f:
        f.seek(cut - 22 - 20 - 56 + 48)      # ZIP64 end record: directory offset
        dir_offset = int.from_bytes(f.read(8), "little")
    os.truncate(stored, dir_offset)
    walked = subprocess.run([lister, stored], stdout=subprocess.PIPE, text=True)
    assert walked.returncode == 1, "the lister reports the lost directory"
    assert walked.stdout.split() == ["zeros.bin", "small.txt"], walked.stdout
    kt, krss = measure([reader, "test", stored])
    row("keldor-read test, walk", kt, krss)
    os.remove(stored)

# 4. Listing 100,000 entries against zipinfo -1, beside 65,535.
def listing_ratio(n):
    path = work + "/list%d.zip" % n
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(n):
            z.writestr("dir%03d/file%06d.txt" % (i % 500, i), "entry %d\n" % i)
    zi, _ = measure(["zipinfo", "-1", path], runs=5)
    ki, _ = measure([lister, path], runs=5)
    a = subprocess.run(["zipinfo", "-1", path], stdout=subprocess.PIPE).stdout
    b = subprocess.run([lister, path], stdout=subprocess.PIPE).stdout
    assert a == b, "keldor-list and zipinfo -1 disagree on %d entries" % n
    os.remove(path)
    return zi, ki

def step4():
    print("4. listing, best of 5 runs")
    for n in (65535, 100000):
        zi, ki = listing_ratio(n)
        print("  %7d entries: zipinfo -1 %7.1f ms, keldor-list %7.1f ms, ratio %.2f" % (n, zi * 1000, ki * 1000, ki / zi))

def step5():
    """Split set past 4 GiB, joined."""
    split = work + "/split"
    os.makedirs(split)
    open(src + "/first.txt", "w").write("in front of the big file\n")
    subprocess.run(["zip", "-q", "-0", "-s", "1g", split + "/set.zip", "first.txt", "zeros.bin", "small.txt"],
                   cwd=src, check=True)
    volumes = sorted(f for f in os.listdir(split) if f != "set.zip") + ["set.zip"]
    volumes = [split + "/" + f for f in volumes]
    joined = work + "/joined.zip"
    # Side by side, twice each, alternating, so that neither gets the other's warm cache alone.
    kt = zt = None
    for _ in range(2):
        if os.path.exists(joined):
            os.remove(joined)
        t, zrss = measure(["zip", "-q", "-s", "0", split + "/set.zip", "--out", joined])
        zt = t if zt is None else min(zt, t)
        os.remove(joined)
        t, krss = measure([cli, "merge", "-q", joined] + volumes)
        kt = t if kt is None else min(kt, t)
    size = os.path.getsize(joined)
    print("5. merge of %d volumes into %.2f GB" % (len(volumes), size / 1e9))
    subprocess.run(["unzip", "-tqq", joined], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["7zz", "t", "-bso0", "-bsp0", joined], check=True)
    z = zipfile.ZipFile(joined)
    assert z.testzip() is None
    last = z.getinfo("small.txt")
    assert last.header_offset > 0xFFFFFFFF, last.header_offset
    assert z.read("small.txt") == open(src + "/small.txt", "rb").read()
    print("  unzip -t, 7zz t and Python testzip accept it; small.txt's header is at %.2f GB" % (last.header_offset / 1e9))
    row("zip -s 0 --out", zt, zrss)
    row("keldor-cli merge", kt, krss, zt)
    print("  best of 2 runs each")
    os.remove(joined)
    shutil.rmtree(split)

def step6():
    """Repair of an archive with an entry past 4 GiB."""
    stored = work + "/stored.zip"
    subprocess.run(["zip", "-q", "-0", stored, "zeros.bin", "small.txt"], cwd=src, check=True)
    print("6. repair of the stored %.1f GB archive" % (os.path.getsize(stored) / 1e9))
    copy = work + "/copy.zip"
    ct, crss = measure(["cp", stored, copy])
    os.remove(copy)
    row("cp", ct, crss)
    repaired = work + "/repaired.zip"
    for label in ("whole", "directory lost"):
        if label == "directory lost":
            os.truncate(stored, zipfile.ZipFile(stored).start_dir)
        # 1: the lost directory is reported; the entries are still repaired.
        kt, krss = measure([cli, "repair", "-q", stored, "-o", repaired], ok=(0, 1))
        row("keldor-cli repair, " + label, kt, krss, ct)
        subprocess.run(["unzip", "-tqq", repaired], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["7zz", "t", "-bso0", "-bsp0", repaired], check=True)
        z = zipfile.ZipFile(repaired)
        assert z.testzip() is None
        assert z.getinfo("zeros.bin").file_size == BIG
        assert z.getinfo("small.txt").header_offset > 0xFFFFFFFF
        assert z.read("small.txt") == open(src + "/small.txt", "rb").read()
        os.remove(repaired)
    print("  both repaired archives pass unzip -t, 7zz t and Python testzip; small.txt lies past 4 GiB")
    os.remove(stored)

for number, step in (("1", step1), ("2", step2), ("3", step3), ("4", step4), ("5", step5), ("6", step6)):
    if number in STEPS:
        step()
shutil.rmtree(src)
PY
