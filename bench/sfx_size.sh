#!/usr/bin/env bash
# Spindrel, the self-extractor stub: its stripped size (goal: under 1 MB), the shared
# libraries it needs, the time from start to a shown dialog under a virtual X server, and a
# silent extraction of ~100 MB timed side by side with `unzip -q` of the same archive.
# Usage: bench/sfx_size.sh [build-dir] (default build/default). Needs Xvfb and xwininfo for
# the timings; without them only size and libraries are printed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target spindrel -j 2 >/dev/null
STUB="$BUILD/sfx/spindrel"
WORK="$(mktemp -d)"
XPID=""
cleanup() {
  if [ -n "$XPID" ]; then kill "$XPID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

strip -o "$WORK/spindrel.stripped" "$STUB"
size=$(stat -c %s "$WORK/spindrel.stripped")
printf 'stub size, stripped:   %d bytes (%.2f MB; goal < 1 MB)\n' "$size" "$(echo "$size / 1048576" | bc -l)"
printf 'stub size, unstripped: %d bytes\n' "$(stat -c %s "$STUB")"
echo "shared libraries needed:"
readelf -d "$STUB" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/  \1/p'

if ! command -v Xvfb >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "Xvfb or xwininfo missing: no timings"
  exit 0
fi

# The container: stub + archive + trailer naming a destination inside the work folder.
make_sfx() { # zip out.run destination
  python3 - "$STUB" "$1" "$2" "$3" <<'PY'
import struct, sys
stub, archive, out, dest = sys.argv[1:]
s = open(stub, 'rb').read(); a = open(archive, 'rb').read(); d = dest.encode()
trailer = b'\0' + struct.pack('<I', len(d)) + d + struct.pack('<I', 6) + b'<none>'
open(out, 'wb').write(s + a + trailer + struct.pack('<I', len(s) + len(a)))
PY
  chmod 755 "$2"
}

exec 3<> "$WORK/display"
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$WORK/display")"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
export XDG_CONFIG_HOME="$WORK/cfg"

mkdir -p "$WORK/small" && echo hello > "$WORK/small/a.txt"
(cd "$WORK/small" && zip -q ../small.zip a.txt)
make_sfx "$WORK/small.zip" "$WORK/small.run" "$WORK/small-out"

best=""
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$WORK/small.run" &
  pid=$!
  for _ in $(seq 2000); do
    xwininfo -name "Keldor Self-Extracting Zip File" >/dev/null 2>&1 && break
    sleep 0.005
  done
  t=$(( ($(date +%s%N) - start) / 1000000 ))
  kill "$pid"; wait "$pid" 2>/dev/null || true
  if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
done
echo "start to shown dialog:  ${best} ms (best of 5)"

# ~100 MB of mixed content: half compressible text, half noise, in 40 files.
python3 - "$WORK/data" <<'PY'
import os, random, sys
root = sys.argv[1]; rng = random.Random(17)
words = b"archive entry header central directory local deflate stream volume repair".split()
for i in range(40):
    os.makedirs(os.path.join(root, "d%d" % (i % 5)), exist_ok=True)
    with open(os.path.join(root, "d%d" % (i % 5), "f%02d.bin" % i), "wb") as f:
        if i % 2:
            f.write(rng.randbytes(2_500_000))
        else:
            f.write(b" ".join(rng.choice(words) for _ in range(330_000)))
PY
(cd "$WORK/data" && zip -q -r ../big.zip .)
make_sfx "$WORK/big.zip" "$WORK/big.run" "$WORK/out-sfx"

time_ms() { local s; s=$(date +%s%N); "$@" >/dev/null 2>&1; echo $(( ($(date +%s%N) - s) / 1000000 )); }
best_sfx=""; best_unzip=""
for _ in 1 2 3; do
  rm -rf "$WORK/out-sfx" "$WORK/out-unzip"
  t=$(time_ms "$WORK/big.run" /s)
  if [ -z "$best_sfx" ] || [ "$t" -lt "$best_sfx" ]; then best_sfx=$t; fi
  t=$(time_ms unzip -q "$WORK/big.zip" -d "$WORK/out-unzip")
  if [ -z "$best_unzip" ] || [ "$t" -lt "$best_unzip" ]; then best_unzip=$t; fi
done
diff -r "$WORK/out-sfx" "$WORK/out-unzip" >/dev/null && same=yes || same=NO
printf 'silent extraction of %d MB: spindrel %d ms, unzip %d ms, ratio %.2f; same files: %s\n' \
  "$(( $(du -sm "$WORK/data" | cut -f1) ))" "$best_sfx" "$best_unzip" "$(echo "$best_sfx / $best_unzip" | bc -l)" "$same"
