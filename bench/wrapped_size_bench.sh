#!/usr/bin/env bash
# Sizes past 4 GiB stated in 32 bits, without ZIP64 (as macOS Archive Utility writes them), not
# part of the test run. A 4,600,946,246-byte entry of zeros between two lines, deflated at level
# 1 (about 20 MB), whose headers state 305,978,950 bytes, and a small entry after it:
#  1. `keldor-cli test` timed beside `7zz t` and `unzip -t` (best of three), with what each says;
#  2. `keldor-cli repair`, timed, and what `unzip -t`, `7zz t` and Python's testzip say of the
#     repaired copy, with the size each reads for the big entry;
#  3. `keldor-cli extract`, timed, the extracted file's size and last line checked;
#  4. both sizes wrapped: 4.4 GB of random bytes in deflate's stored blocks (its compressed size
#     past 4 GiB too), the directory found through a ZIP64 end record, tested beside `7zz t`,
#     repaired, and the copy checked by the peers.
# Everything is made in a temporary folder below $TMPDIR (or /tmp) and removed at the end. Needs
# about 10 GB free there (step 4 is left out with less).
# Usage: bench/wrapped_size_bench.sh [build-dir]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-cli -j 2 >/dev/null
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$TMPDIR"

python3 - "$BUILD/cli/keldor-cli" "$WORK" <<'PY'
import os, struct, subprocess, sys, time, zipfile, zlib

cli, work = sys.argv[1], sys.argv[2]
SIZE = 4_600_946_246
source, repaired, out = work + "/wrapped.zip", work + "/repaired.zip", work + "/out"

head, tail = b"big.bin starts here\n", b"\nbig.bin ends here\n"
zeros = bytes(1 << 20)
def pieces():
    yield head
    left = SIZE - len(head) - len(tail)
    while left > 0:
        n = min(left, len(zeros))
        yield zeros if n == len(zeros) else bytes(n)
        left -= n
    yield tail
crc, packer, body = 0, zlib.compressobj(1, 8, -15), bytearray()
for p in pieces():
    crc = zlib.crc32(p, crc)
    body += packer.compress(p)
body += packer.flush()
def local(name, crc, packed, plain):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8 if name == b"big.bin" else 0, 0x6000, 0x5A21, crc,
                       packed & 0xFFFFFFFF, plain & 0xFFFFFFFF, len(name), 0) + name
def central(name, crc, packed, plain, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, 8 if name == b"big.bin" else 0, 0x6000,
                       0x5A21, crc, packed & 0xFFFFFFFF, plain & 0xFFFFFFFF, len(name), 0, 0, 0, 0, 0o100644 << 16,
                       offset) + name
after = b"a small file after the big one\n"
with open(source, "wb") as f:
    f.write(local(b"big.bin", crc, len(body), SIZE) + body)
    at = f.tell()
    f.write(local(b"after.txt", zlib.crc32(after), len(after), len(after)) + after)
    d = central(b"big.bin", crc, len(body), SIZE, 0) + central(b"after.txt", zlib.crc32(after), len(after), len(after), at)
    f.write(d + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(d), f.tell(), 0))
print("fixture: %d bytes of data in %d bytes, stated %d" % (SIZE, os.path.getsize(source), SIZE & 0xFFFFFFFF))

def run(cmd):
    t = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True)
    return time.perf_counter() - t, r.returncode, r.stdout + r.stderr

def verdict(text):
    for key in ("All tested files are OK", "Everything is Ok", "No errors detected", "Data Error", "CRC Failed",
                "bad CRC", "are corrupt"):
        if key in text:
            return key
    return text.strip().splitlines()[-1] if text.strip() else "?"

def best(cmd, runs=3):
    results = [run(cmd) for _ in range(runs)]
    return min(t for t, _, _ in results), results[0][1], results[0][2]

print("\n1. test of the original (best of 3)")
times = {}
for label, cmd in (("keldor-cli test", [cli, "test", source]), ("7zz t", ["7zz", "t", source]),
                   ("unzip -t", ["unzip", "-t", source])):
    t, rc, text = best(cmd)
    times[label] = t
    print("   %-16s %7.2f s  exit %d  %s" % (label, t, rc, verdict(text)))
# 7zz stops at the stated size with an error: its time for all of the data is that of the
# repaired copy, below.
print("   keldor / unzip %.2f" % (times["keldor-cli test"] / times["unzip -t"]))

print("\n2. repair")
t, rc, text = run([cli, "repair", source, "-o", repaired])
print("   keldor-cli repair %.2f s  exit %d  %d bytes" % (t, rc, os.path.getsize(repaired)))
for label, cmd in (("unzip -t", ["unzip", "-t", repaired]), ("7zz t", ["7zz", "t", repaired]),
                   ("keldor-cli test", [cli, "test", repaired])):
    t, rc, text = best(cmd) if label == "7zz t" else run(cmd)
    times[label + " repaired"] = t
    print("   %-16s %7.2f s  exit %d  %s" % (label, t, rc, verdict(text)))
print("   keldor-cli test of the original / 7zz t of the repaired copy (all of the data): %.2f" %
      (times["keldor-cli test"] / times["7zz t repaired"]))
z = zipfile.ZipFile(repaired)
t = time.perf_counter()
bad = z.testzip()
print("   python testzip   %7.2f s  %s, big.bin reads %d bytes" % (time.perf_counter() - t, bad or "OK",
                                                                 z.getinfo("big.bin").file_size))

print("\n3. extract")
t, rc, text = run([cli, "extract", source, "-d", out])
big = out + "/big.bin"
with open(big, "rb") as f:
    f.seek(-len(tail), 2)
    whole = f.read() == tail
print("   keldor-cli extract %.2f s  exit %d  big.bin %d bytes, %s" % (t, rc, os.path.getsize(big),
                                                                     "ends as it should" if whole else "WRONG END"))
for name in os.listdir(out):
    os.remove(os.path.join(out, name))
os.remove(repaired)

print("\n4. both sizes wrapped")
BIG = 4_400_000_000
st = os.statvfs(work)
if st.f_bavail * st.f_frsize < 2.2 * BIG:
    print("   left out: needs %d GB free" % (2.2 * BIG / 1e9))
    sys.exit(0)
packed = work + "/packed.zip"
with open(packed, "wb") as f:
    name = b"big.bin"
    f.write(b"\0" * (30 + len(name)))
    packer, crc, size, done = zlib.compressobj(0, 8, -15), 0, 0, 0
    block = os.urandom(1 << 24)
    while done < BIG:
        n = min(BIG - done, len(block))
        p = bytes([done >> 24 & 255]) + block[1:n]
        crc = zlib.crc32(p, crc)
        d = packer.compress(p)
        size += len(d)
        f.write(d)
        done += n
    d = packer.flush()
    size += len(d)
    f.write(d)
    dirat = f.tell()
    f.seek(0)
    f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0x6000, 0x5A21, crc, size & 0xFFFFFFFF,
                        BIG & 0xFFFFFFFF, len(name), 0) + name)
    f.seek(dirat)
    d = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, 8, 0x6000, 0x5A21, crc, size & 0xFFFFFFFF,
                    BIG & 0xFFFFFFFF, len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    z64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(d), dirat)
    locator = struct.pack("<IIQI", 0x07064B50, 0, dirat + len(d), 1)
    f.write(d + z64 + locator + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(d), 0xFFFFFFFF, 0))
print("   fixture: %d bytes in %d compressed, stated %d and %d" % (BIG, size, BIG & 0xFFFFFFFF, size & 0xFFFFFFFF))
for label, cmd in (("keldor-cli test", [cli, "test", packed]), ("7zz t", ["7zz", "t", packed])):
    t, rc, text = run(cmd)
    print("   %-16s %7.2f s  exit %d  %s" % (label, t, rc, verdict(text)))
t, rc, text = run([cli, "repair", packed, "-o", repaired])
print("   keldor-cli repair %.2f s  exit %d  %d bytes" % (t, rc, os.path.getsize(repaired)))
os.remove(packed)
for label, cmd in (("unzip -t", ["unzip", "-t", repaired]), ("7zz t", ["7zz", "t", repaired])):
    t, rc, text = run(cmd)
    print("   %-16s %7.2f s  exit %d  %s" % (label, t, rc, verdict(text)))
z = zipfile.ZipFile(repaired)
info = z.getinfo("big.bin")
print("   python testzip   %s, big.bin reads %d bytes, %d compressed" % (z.testzip() or "OK", info.file_size,
                                                                        info.compress_size))
PY
