#!/usr/bin/env bash
# Deep recovery benchmark: a 5.3 MB server log, a CSV export and prose, each deflated by
# Info-ZIP `zip -9`, `7zz` and Python's zipfile, then damaged inside the entry's data (a zeroed
# 4 KiB sector at 46%, a 64 KiB hole at 50%, 32 flipped bits at 30%). For each case it prints
# the bytes of the original recovered past the correct prefix ("beyond", counted as the
# salvage scorer counts them: whole 512-byte blocks found in order) for plain inflate and for
# deep recovery, and the time of both.
# Usage: bench/deep_recovery_bench.sh [build-dir] (default build/default).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-deep -j 2 >/dev/null
TOOL="$BUILD/bench/keldor-deep"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" "$TOOL" <<'PY'
import os, random, struct, subprocess, sys, zipfile
work, tool = sys.argv[1], sys.argv[2]
rng = random.Random(21)

def log(n):
    lv = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
    paths = ["/api/v1/items", "/api/v1/users", "/static/app.js", "/health", "/api/v2/orders", "/login"]
    t, out, have = rng.randint(0, 10**6), [], 0
    while have < n:
        t += rng.randint(1, 4000)
        s, ms = divmod(t, 1000); m, s = divmod(s, 60); h, m = divmod(m, 60)
        line = ("2021-03-%02d %02d:%02d:%02d.%03d %s [worker-%d] %s %s/%d status=%d bytes=%d took=%dms id=%016x\n" % (
            4 + h // 24, h % 24, m, s, ms, rng.choice(lv), rng.randint(1, 16), rng.choice(["GET", "POST", "PUT"]),
            rng.choice(paths), rng.randint(1, 99999), rng.choice((200, 204, 301, 404, 500)), rng.randint(0, 90000),
            rng.randint(0, 2500), rng.getrandbits(64))).encode()
        out.append(line); have += len(line)
    return b"".join(out)[:n]

vocab = ["".join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
def prose(n):
    words = rng.choices(vocab, weights=[1.0 / (i + 1) for i in range(len(vocab))], k=n // 4)
    return (" ".join(words)).encode()[:n]
def csv(n):
    rows, have, i = [b"id,name,qty,price,flag\n"], 0, 0
    while have < n:
        i += 1
        r = ("%d,%s,%d,%d.%02d,%s\n" % (i, rng.choice(vocab[:300]), rng.randint(0, 500), rng.randint(0, 9999),
                                         rng.randint(0, 99), rng.choice("YN"))).encode()
        rows.append(r); have += len(r)
    return b"".join(rows)[:n]

def beyond(truth, got, prefix, block=512, reach=256 * 1024):
    start = -(-(prefix + 1) // block) * block
    pos, found = prefix, 0
    for off in range(start, len(truth) - block + 1, block):
        hit = got.find(truth[off:off + block], pos, pos + reach + block)
        if hit >= 0:
            found += block; pos = hit + block
    return found

def common(a, b):
    n = min(len(a), len(b)); i = 0
    while i < n and a[i] == b[i]: i += 1
    return i

def raw_entry(path):
    with zipfile.ZipFile(path) as z:
        info = z.infolist()[0]
    data = open(path, "rb").read()
    off = info.header_offset
    nlen, xlen = struct.unpack("<HH", data[off + 26:off + 30])
    start = off + 30 + nlen + xlen
    return data[start:start + info.compress_size], info.file_size

contents = {"log": log(5_300_000), "csv": csv(3_000_000), "prose": prose(3_000_000)}
damages = {"zeroed 4 KiB at 46%": (0.46, 4096, "zero"), "64 KiB hole at 50%": (0.50, 65536, "zero"),
           "32 flipped bits at 30%": (0.30, 4, "flip")}
print("%-6s %-7s %-24s %12s %12s %8s %8s" % ("data", "writer", "damage", "plain beyond", "deep beyond", "plain s", "deep s"))
for name, data in contents.items():
    src = os.path.join(work, name + ".txt"); open(src, "wb").write(data)
    archives = {}
    archives["zip-9"] = os.path.join(work, name + "-zip.zip")
    subprocess.run(["zip", "-q", "-9", "-j", archives["zip-9"], src], check=True)
    archives["7zz"] = os.path.join(work, name + "-7z.zip")
    subprocess.run(["7zz", "a", "-bso0", "-bsp0", "-tzip", archives["7zz"], src], check=True)
    archives["python"] = os.path.join(work, name + "-py.zip")
    with zipfile.ZipFile(archives["python"], "w", zipfile.ZIP_DEFLATED) as z:
        z.write(src, name + ".txt")
    for writer, path in archives.items():
        raw, size = raw_entry(path)
        for dname, (frac, length, kind) in damages.items():
            d = bytearray(raw); at = int(len(d) * frac)
            for i in range(at, min(at + length, len(d))):
                d[i] = 0 if kind == "zero" else d[i] ^ 0xFF
            rawfile = os.path.join(work, "raw.bin"); open(rawfile, "wb").write(bytes(d))
            plain_out, deep_out = os.path.join(work, "plain.out"), os.path.join(work, "deep.out")
            line = subprocess.run([tool, rawfile, plain_out, deep_out, str(size)], check=True,
                                  capture_output=True, text=True).stdout
            plain, deep = open(plain_out, "rb").read(), open(deep_out, "rb").read()
            p_prefix, d_prefix = common(data, plain), common(data, deep)
            after = len(data) - p_prefix
            pb, db = beyond(data, plain, p_prefix), beyond(data, deep, d_prefix)
            w = line.split(); ps = float(w[1]); ds = float(w[w.index("deep") + 1])
            print("%-6s %-7s %-24s %11.1f%% %11.1f%% %8.2f %8.2f" % (name, writer, dname, 100.0 * pb / after,
                                                                     100.0 * (db + d_prefix - p_prefix) / after, ps, ds))
PY
