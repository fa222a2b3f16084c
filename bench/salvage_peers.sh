#!/usr/bin/env bash
# Damage that moves bytes or leaves old data behind the new, made from one archive written by
# Info-ZIP zip, and what each tool gets back from it: files byte-exact, bytes in them, and
# files given back with wrong contents (silent corruption). keldor-cli repairs and the repaired
# archive is read by Python; zip -FF fixes and its output is read the same way; 7zz x extracts.
# Each kind is also run ten times by keldor-cli under load, and differing results are counted.
# Usage: bench/salvage_peers.sh [path/to/keldor-cli]   (needs zip, 7zz and python3)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$here/build/default/cli/keldor-cli}
work=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "work: $work" >&2 || trap 'rm -rf "$work"' EXIT
KELDOR_CLI=$cli WORK=$work python3 - <<'PY'
import hashlib, os, random, shutil, subprocess, zipfile, zlib

cli, work = os.environ["KELDOR_CLI"], os.environ["WORK"]
rng = random.Random(35)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(500)]

def text(n, crlf=False):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rng.choice(words) for _ in range(10)) + (b"\r\n" if crlf else b"\n")
    return bytes(out[:n])

def tree(name, files):
    root = os.path.join(work, name)
    for rel, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
    return root

def zipped(root, archive):
    subprocess.run(["zip", "-q", "-r", "-9", archive, "."], cwd=root, check=True)
    return open(archive, "rb").read()

def files_of(count, seed_sizes):
    out = {}
    for i in range(count):
        size = seed_sizes[i % len(seed_sizes)]
        kind = i % 4
        if kind == 3:
            out["bin/blob%02d.bin" % i] = bytes(rng.getrandbits(8) for _ in range(size // 4))
        elif kind == 2:
            out["dos/note%02d.txt" % i] = text(size, crlf=True)
        else:
            out["text/file%02d.txt" % i] = text(size)
    return out

base = files_of(24, [9_000, 40_000, 120_000, 3_000, 70_000])
good = zipped(tree("base", base), os.path.join(work, "base.zip"))

def offsets(data):
    z = zipfile.ZipFile(os.path.join(work, "base.zip"))
    return sorted(i.header_offset for i in z.infolist())

heads = offsets(good)
cases = []
# A smaller new archive written over a larger old one without truncation.
old = dict(base)
old.update({"text/old%02d.txt" % i: text(60_000) for i in range(8)})
old_zip = zipped(tree("old", old), os.path.join(work, "old.zip"))
new = {k: (v + b"new version\n" if k.endswith(".txt") and i % 3 == 0 else v)
       for i, (k, v) in enumerate(sorted(base.items())) if i < 21}
new_zip = zipped(tree("new", new), os.path.join(work, "new.zip"))
assert len(old_zip) > len(new_zip)
cases.append(("stale tail", new_zip + old_zip[len(new_zip):], new))
# 512 bytes of junk inserted at a sector boundary inside an entry in the middle.
mid = heads[len(heads) // 2] + 4096
at = mid - mid % 512
cases.append(("sector inserted", good[:at] + bytes(rng.getrandbits(8) for _ in range(512)) + good[at:], base))
# A download resumed 64 KiB too early: 64 KiB appear twice.
at = len(good) // 3
cases.append(("64 KiB twice", good[:at + 65536] + good[at:], base))
cases.append(("LF to CR LF", good.replace(b"\n", b"\r\n"), base))
cases.append(("CR LF to LF", good.replace(b"\r\n", b"\n"), base))

SALVAGED = object()

def score(extracted, truth):
    right = wrong = right_bytes = 0
    for name, data in truth.items():
        got = extracted.get(name)
        if got is None or got is SALVAGED:
            continue
        if got == data:
            right += 1
            right_bytes += len(data)
        else:
            wrong += 1
    extra = [n for n in extracted if n not in truth and not n.endswith("/")]
    if extra and os.environ.get("SHOW_EXTRA"):
        print("extra:", extra)
    extra = len(extra)
    return right, right_bytes, wrong, extra

# zip -FF can leave extra fields Python refuses; their contents play no part here.
zipfile.ZipInfo._decodeExtra = lambda self, *args: None

def read_zip(path):
    """Every file entry that reads back with its CRC; one marked salvaged (gaps or a cut end,
    said in its comment) is kept apart: it is not given back as the original."""
    out = {}
    try:
        z = zipfile.ZipFile(path)
    except Exception:
        return out
    for info in z.infolist():
        if info.is_dir():
            continue
        if b"salvaged" in info.comment:
            out[info.filename] = SALVAGED
            continue
        try:
            out[info.filename] = z.read(info)
        except Exception:
            pass  # a CRC error or damage: not given back as good
    return out

def keldor(damaged, case_dir):
    target = os.path.join(case_dir, "keldor.zip")
    if os.path.exists(target):
        os.remove(target)
    subprocess.run([cli, "repair", damaged, "-o", target], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, TMPDIR=case_dir))
    return read_zip(target)

def zip_ff(damaged, case_dir):
    target = os.path.join(case_dir, "zipff.zip")
    subprocess.run(["zip", "-FF", damaged, "--out", target], input=b"y\n" * 50, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return read_zip(target)

def seven(damaged, case_dir):
    out_dir = os.path.join(case_dir, "7z")
    subprocess.run(["7zz", "x", "-y", "-o" + out_dir, damaged], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    got = {}
    for root, _, names in os.walk(out_dir):
        for n in names:
            p = os.path.join(root, n)
            got[os.path.relpath(p, out_dir)] = open(p, "rb").read()
    return got

print("| damage | files | Keldor files (bytes) | zip -FF | 7zz x | Keldor wrong/extra | runs differing |")
print("|---|---|---|---|---|---|---|")
for label, data, truth in cases:
    case_dir = os.path.join(work, label.replace(" ", "_"))
    os.makedirs(case_dir)
    damaged = os.path.join(case_dir, "damaged.zip")
    with open(damaged, "wb") as f:
        f.write(data)
    cells = []
    for tool in (keldor, zip_ff, seven):
        r, b, w, x = score(tool(damaged, case_dir), truth)
        cells.append((r, b, w, x))
    # The same input, repaired again beside a load of other repairs, must give the same archive.
    load = [subprocess.Popen([cli, "repair", "--deep", damaged, "-o", os.path.join(case_dir, "load%d.zip" % i)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for i in range(4)]
    digests = set()
    for run in range(10):
        target = os.path.join(case_dir, "again.zip")
        if os.path.exists(target):
            os.remove(target)
        subprocess.run([cli, "repair", "--deep", damaged, "-o", target], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        digests.add(hashlib.sha256(repr(sorted(read_zip(target).items())).encode()).hexdigest())
    for p in load:
        p.wait()
    k, f, s = cells
    print("| %s | %d | %d (%d) | %d | %d | %d/%d | %d |" % (label, len(truth), k[0], k[1], f[0], s[0], k[2], k[3],
                                                         len(digests) - 1))
PY
