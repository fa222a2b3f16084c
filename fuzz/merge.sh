#!/usr/bin/env bash
# Folds what fuzz/run.sh found into the repository's corpus, so that coverage grows from run
# to run: each target's scratch corpus (build/fuzz/corpus/<target>) is merged into
# fuzz/corpus/<target>, taking only inputs that reach code the corpus does not yet reach (a
# greedy set cover of the edges), so that it stays a few dozen small files.
# Usage: fuzz/merge.sh [target...] (default: every target). Run after fuzz/run.sh.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/fuzz"
[ "$#" -gt 0 ] || set -- fuzz_open fuzz_inflate fuzz_deep
for target in "$@"; do
  mkdir -p "$ROOT/fuzz/corpus/$target"
  [ -d "$BUILD/corpus/$target" ] || continue
  "$BUILD/$target" -set_cover_merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256 \
    "$ROOT/fuzz/corpus/$target" "$BUILD/corpus/$target"
done
