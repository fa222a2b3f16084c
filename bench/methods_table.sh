#!/usr/bin/env bash
# Reads archives of every method and encryption other tools write, whole, without their
# directory and with one flipped byte in the largest entry, and prints a markdown table:
# what keldor-cli tests and extracts byte-exact, and how much of the damaged entry it
# salvages as the original's prefix next to what 7zz x writes.
# Usage: bench/methods_table.sh [path/to/keldor-cli]   (needs 7zz, zip and python3)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$here/build/default/cli/keldor-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KELDOR_CLI=$cli WORK=$work python3 - <<'PY'
import os, random, shutil, struct, subprocess, zipfile

cli, work = os.environ["KELDOR_CLI"], os.environ["WORK"]
tree = os.path.join(work, "tree")
os.makedirs(os.path.join(tree, "sub"))
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(400)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    return bytes(out[:n])
files = {"big.txt": text(600_000), "small.txt": text(3_000), "sub/notes.txt": text(40_000),
         "sub/noise.bin": bytes(rng.getrandbits(8) for _ in range(120_000)),
         "sub/table.bin": b"".join(struct.pack("<IId", i, i * i, i / 3) for i in range(8_000))}
for name, data in files.items():
    with open(os.path.join(tree, name), "wb") as f:
        f.write(data)
largest = max(files, key=lambda n: len(files[n]))
pw = os.path.join(work, "pw")
with open(pw, "w") as f:
    f.write("secret\n")

def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

# "yes" when the test passed; without a directory the archive counts as damaged (exit 1)
# even when every file tests OK, which is told apart.
def tested(archive, encrypted):
    args = [cli, "test"] + (["--password-file", pw] if encrypted else []) + [archive]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if done.returncode == 0:
        return "yes"
    if "All tested files are OK" in done.stdout:
        return f"files OK (exit {done.returncode})"
    return f"**no** (exit {done.returncode})"

archives = []
for method in ["Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"]:
    for enc in [None, "ZipCrypto", "AES128", "AES256"]:
        path = os.path.join(work, f"7zz-{method}-{enc or 'plain'}.zip")
        args = ["7zz", "a", "-tzip", f"-mm={method}", path] + sorted(files)
        if enc:
            args[4:4] = [f"-mem={enc}", "-psecret"]
        run(args, cwd=tree)
        archives.append((f"7zz {method}" + (f" {enc}" if enc else ""), path, enc is not None))
for label, kind in [("BZIP2", zipfile.ZIP_BZIP2), ("LZMA", zipfile.ZIP_LZMA)]:
    path = os.path.join(work, f"py-{label}.zip")
    with zipfile.ZipFile(path, "w", kind) as z:
        for name in sorted(files):
            z.write(os.path.join(tree, name), name)
    archives.append((f"Python zipfile {label}", path, False))
path = os.path.join(work, "infozip-bzip2.zip")
run(["zip", "-q", "-Z", "bzip2", path] + sorted(files), cwd=tree)
archives.append(("Info-ZIP zip -Z bzip2", path, False))

def directory_offset(data):
    end = data.rfind(b"PK\x05\x06")
    return struct.unpack_from("<I", data, end + 16)[0]

def largest_data_middle(path):
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(largest)
    with open(path, "rb") as f:
        f.seek(info.header_offset + 26)
        n, e = struct.unpack("<HH", f.read(4))
    return info.header_offset + 30 + n + e + info.compress_size // 2

def extract(archive, encrypted, dest):
    args = [cli, "extract", "-q"] + (["--password-file", pw] if encrypted else [])
    return run(args + ["--overwrite", "all", "-d", dest, archive])

def exact(dest):
    return all(os.path.isfile(os.path.join(dest, n)) and open(os.path.join(dest, n), "rb").read() == d
               for n, d in files.items())

def prefix(dest):
    p = os.path.join(dest, largest)
    if not os.path.isfile(p):
        return 0
    got, want = open(p, "rb").read(), files[largest]
    i = 0
    while i < min(len(got), len(want)) and got[i] == want[i]:
        i += 1
    return i

def check(archive, encrypted, tag):
    dest = os.path.join(work, "out-" + tag)
    shutil.rmtree(dest, ignore_errors=True)
    verdict = tested(archive, encrypted)
    extract(archive, encrypted, dest)
    return verdict, exact(dest), dest

yes = lambda b: "yes" if b else "**no**"
print(f"Largest entry: {largest}, {len(files[largest]):,} bytes; 5 files in all.\n")
print("| writer | test | extract exact | no directory: test | no directory: extract exact "
      "| flipped byte: Keldor prefix | flipped byte: 7zz x prefix |")
print("|---|---|---|---|---|---|---|")
for i, (label, archive, encrypted) in enumerate(archives):
    data = open(archive, "rb").read()
    t, x, _ = check(archive, encrypted, f"{i}-whole")
    cut = archive + ".cut"
    with open(cut, "wb") as f:
        f.write(data[:directory_offset(data)])
    ct, cx, _ = check(cut, encrypted, f"{i}-cut")
    flipped = bytearray(data)
    flipped[largest_data_middle(archive)] ^= 0x5A
    bad = archive + ".flip"
    with open(bad, "wb") as f:
        f.write(flipped)
    _, _, kdest = check(bad, encrypted, f"{i}-flip")
    sdest = os.path.join(work, f"out-{i}-7zz")
    run(["7zz", "x", "-y", "-psecret", "-o" + sdest, bad])
    print(f"| {label} | {t} | {yes(x)} | {ct} | {yes(cx)} | {prefix(kdest):,} | {prefix(sdest):,} |")
PY
