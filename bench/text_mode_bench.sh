#!/usr/bin/env bash
# The text-mode check on a sound archive of 65,535 entries against the engine's open of it,
# and restoring a 100 MB archive that a text-mode transfer widened.
# Usage: bench/text_mode_bench.sh [build-dir] (default build/default).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-text-mode -j 2 >/dev/null
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
python3 - "$WORK/many.zip" "$WORK/big.zip" "$WORK/widened.zip" <<'PY'
import os, random, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(65535):
        z.writestr("dir%03d/file%05d.txt" % (i % 500, i), "entry %d\n" % i)
random.seed(1)
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(40):
        z.writestr("part%02d.bin" % i, random.randbytes(2500000))
data = open(sys.argv[2], "rb").read()
open(sys.argv[3], "wb").write(data.replace(b"\n", b"\r\n"))
PY
"$BUILD/bench/keldor-text-mode" "$WORK/many.zip" "$WORK/widened.zip" 5
