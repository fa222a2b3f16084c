#!/usr/bin/env bash
# Deep recovery benchmark: a 5.3 MB server log, a CSV export and prose (and, where the machine
# has 6 MB of them, the Debian change logs of its packages), each deflated by
# Info-ZIP `zip -9`, `7zz` and Python's zipfile, then damaged inside the entry's data (a zeroed
# 4 KiB sector at 46%, a 64 KiB hole at 50%, 32 flipped bits at 30%). Each damaged archive is
# repaired by keldor-cli twice, plainly and with --deep, side by side. Per case it prints the
# bytes_beyond fraction of both repairs (bytes of the original recovered in order past the
# correct prefix, over the bytes past that prefix, as the salvage scorer counts them; the
# scorer in ../shared/salvage is used when present), the bytes the deep repair's report says
# came back after the damage over the bytes past the prefix (decoded, gaps left out), whether
# the report named the entry
# corrupt (else the recovery would be silent), how many bytes of the deep repair's output sit
# at their place but are wrong (neither the original's nor the placeholder), whether
# `unzip -t` passes the repaired archive, and the time of the deep repair against the plain one.
# Then, against the information limit (the tests' oracle, keldor-knowable: the output bytes any
# decoder could know past the damage), the bytes of the deep repair in place over the knowable
# ones, the wrong bytes past the damage, and whether the output has exactly the entry's size.
# Usage: bench/deep_recovery_bench.sh [build-dir] (default build/default).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-cli keldor-knowable -j 2 >/dev/null
CLI="$BUILD/cli/keldor-cli"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
SALVAGE="$ROOT/../shared/salvage"

python3 - "$WORK" "$CLI" "$SALVAGE" "$BUILD/bench/keldor-knowable" <<'PY'
import json, os, random, struct, subprocess, sys, time, zipfile
work, cli, salvage, knowable = sys.argv[1:5]
rng = random.Random(21)

scorer = None
if os.path.exists(os.path.join(salvage, "score.py")):
    sys.path.insert(0, salvage)
    import score as scorer
    print("scored with %s" % os.path.join(salvage, "score.py"))
else:
    print("scored with the built-in copy of the salvage scorer's rule (../shared/salvage not found)")

def prefix_and_beyond(truth_path, got_path):
    if scorer is not None:
        _, prefix, _ = scorer.compare(truth_path, got_path)
        return prefix, scorer.beyond_prefix(truth_path, got_path, prefix)
    truth, got = open(truth_path, "rb").read(), open(got_path, "rb").read()
    n = min(len(truth), len(got)); prefix = 0
    while prefix < n and truth[prefix] == got[prefix]: prefix += 1
    start = -(-(prefix + 1) // 512) * 512
    pos, found = prefix, 0
    for off in range(start, len(truth) - 512 + 1, 512):
        hit = got.find(truth[off:off + 512], pos, pos + 256 * 1024 + 512)
        if hit >= 0:
            found += 512; pos = hit + 512
    return prefix, found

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

def data_range(path):
    with zipfile.ZipFile(path) as z:
        info = z.infolist()[0]
    data = open(path, "rb").read()
    off = info.header_offset
    nlen, xlen = struct.unpack("<HH", data[off + 26:off + 30])
    return off + 30 + nlen + xlen, info.compress_size

def repair(damaged, target, deep):
    report = target + ".json"
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), TMPDIR=os.path.join(work, "tmp"))
    cmd = [cli, "repair", "-q", damaged, "-o", target, "--force", "--report-json", report] + (["--deep"] if deep else [])
    start = time.perf_counter()
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    named, back = False, 0
    if os.path.exists(report):
        r = json.load(open(report))
        named = len(r["corrupt"]) > 0
        back = sum(e.get("after_damage", 0) for e in r.get("corrupt_entries", []))
    tested = subprocess.run(["unzip", "-tqq", target], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    got = os.path.join(work, "got.bin")
    with zipfile.ZipFile(target) as z, open(got, "wb") as f:
        f.write(z.read(z.infolist()[0]))
    return took, named, tested, got, back

def against_limit(raw, begin, end, got):
    said = subprocess.run([knowable, raw, str(begin), str(end), got], capture_output=True, text=True).stdout.split()
    return dict(zip(said[0::2], (int(v) for v in said[1::2])))

for d in ("config", "tmp"):
    os.makedirs(os.path.join(work, d), exist_ok=True)
contents = {"log": log(5_300_000), "csv": csv(3_000_000), "prose": prose(3_000_000)}
# Real text beside the generated kinds: this machine's package change logs, in name order
# (they differ from machine to machine, so the row is for comparing runs on one machine).
import glob, gzip
logs = b""
for path in sorted(glob.glob("/usr/share/doc/*/changelog.Debian.gz")):
    try:
        logs += gzip.open(path).read()
    except OSError:
        continue
    if len(logs) >= 6_000_000:
        contents["chlogs"] = logs[:6_000_000]
        break
damages = {"zeroed 4 KiB at 46%": (0.46, 4096, "zero"), "64 KiB hole at 50%": (0.50, 65536, "zero"),
           "32 flipped bits at 30%": (0.30, 4, "flip")}
row = "%-6s %-7s %-24s %13s %13s %8s %7s %7s %8s %8s %8s %6s %9s %9s %8s %7s %5s"
print(row % ("data", "writer", "damage", "plain beyond", "deep beyond", "decoded", "wrong", "named", "unzip-t", "plain s",
             "deep s", "ratio", "knowable", "in place", "of limit", "wrong", "size"))
fractions, limits = [], []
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
        start, size = data_range(path)
        intact = open(path, "rb").read()
        raw = os.path.join(work, "intact.raw"); open(raw, "wb").write(intact[start:start + size])
        for dname, (frac, length, kind) in damages.items():
            d = bytearray(intact); at = start + int(size * frac)
            for i in range(at, min(at + length, start + size)):
                d[i] = 0 if kind == "zero" else d[i] ^ 0xFF
            damaged = os.path.join(work, "damaged.zip"); open(damaged, "wb").write(bytes(d))
            cells = []
            times, named_all, tested_all = [], True, True
            for deep in (False, True):
                took, named, tested, got, back = repair(damaged, os.path.join(work, "repaired.zip"), deep)
                prefix, beyond = prefix_and_beyond(src, got)
                if deep:
                    # Bytes at their place that are neither the original's nor the placeholder (0).
                    out = open(got, "rb").read()
                    wrong = sum(1 for a, b in zip(data, out) if a != b and b != 0)
                    decoded = 100.0 * back / (len(data) - prefix) if len(data) > prefix else 100.0
                    lim = against_limit(raw, at - start, min(at + length, start + size) - start, got)
                after = len(data) - prefix
                cells.append(100.0 * beyond / after if after else 100.0)
                times.append(took); named_all &= named; tested_all &= tested
            fractions.append(cells[1])
            print(row % (name, writer, dname, "%.1f%%" % cells[0], "%.1f%%" % cells[1], "%.1f%%" % decoded, wrong, "yes" if named_all else "NO",
                         "pass" if tested_all else "FAIL", "%.2f" % times[0], "%.2f" % times[1],
                         "%.2f" % (times[1] / times[0] if times[0] else 0), lim.get("knowable", -1),
                         lim.get("in_place", -1),
                         "%.2f%%" % (100.0 * lim["in_place"] / lim["knowable"] if lim.get("knowable") else 100.0),
                         lim.get("wrong", -1), "ok" if lim.get("size") == len(data) else "DIFF"))
            limits.append((100.0 * lim["in_place"] / lim["knowable"] if lim.get("knowable") else 100.0, lim.get("wrong", 0)))
print("deep recovery: %d of %d cases bring back at least half of the bytes past the prefix; lowest %.1f%%" % (
    sum(f >= 50.0 for f in fractions), len(fractions), min(fractions)))
print("against the limit: %d of %d cases at 99.5%% of the knowable bytes or more (lowest %.2f%%), %d with wrong bytes" % (
    sum(f >= 99.5 for f, _ in limits), len(limits), min(f for f, _ in limits), sum(w > 0 for _, w in limits)))
PY
