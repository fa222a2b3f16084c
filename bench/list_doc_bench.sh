#!/usr/bin/env bash
# Listing 65,535 entries through the document and the list worker, against the engine alone.
# Usage: bench/list_doc_bench.sh [build-dir] (default build/default).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
cmake --build "$BUILD" --target keldor-list-doc -j 2 >/dev/null
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
python3 - "$WORK/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(65535):
        z.writestr("dir%03d/file%05d.txt" % (i % 500, i), "entry %d\n" % i)
PY
"$BUILD/bench/keldor-list-doc" "$WORK/many.zip" 5
