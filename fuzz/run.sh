#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for its share of a bounded time:
#   fuzz_open    (half)    the archive reader: open, headers, test of every entry
#   fuzz_inflate (quarter) the tolerant inflater over arbitrary raw deflate
#   fuzz_deep    (quarter) deep recovery of every entry of an archive
# Each is seeded with its corpus in fuzz/corpus/<target> (kept in the repository, see
# fuzz/merge.sh), the archive readers also with the crafted archives in fuzz/seeds and, where
# present, the shared corpus fixtures. Fails when any target finds a crash, a hang or a leak.
# Usage: fuzz/run.sh [seconds] (default 60, in all). Run from anywhere.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_TO_RUN="${1:-60}"
BUILD="$ROOT/build/fuzz"
SHARED="$ROOT/../shared/corpus"
CXX_CLANG="$(command -v clang++-14 || command -v clang++)"

cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_CLANG" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j 2

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$BUILD/artifacts"
cd "$BUILD"

# Runs one target for its seconds. Its corpus is copied to a scratch folder: libFuzzer adds
# new inputs to the first corpus folder, and the repository's corpus and the shared fixtures
# stay untouched.
status=0
fuzz() {
  local target="$1" seconds="$2" max_len="$3" archives="$4"
  local work="$BUILD/corpus/$target"
  mkdir -p "$work"
  cp -n "$ROOT/fuzz/corpus/$target/"* "$work/" 2>/dev/null || true
  if [ "$archives" = yes ]; then
    cp -n "$ROOT/fuzz/seeds/"* "$work/" 2>/dev/null || true
    if [ -d "$SHARED" ]; then
      find "$SHARED" -type f ! -name '*.json' ! -name '*.md' ! -name 'LICENSE*' ! -name 'NOTICE*' \
        -exec cp -n {} "$work/" \; 2>/dev/null || true
    fi
  fi
  echo "== $target for $seconds s"
  "$BUILD/$target" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
    -malloc_limit_mb=256 -max_len="$max_len" -artifact_prefix="$BUILD/artifacts/$target-" \
    -print_final_stats=1 || { echo "== $target FAILED"; status=1; }
}

HALF=$((SECONDS_TO_RUN / 2))
QUARTER=$(((SECONDS_TO_RUN - HALF) / 2))
fuzz fuzz_open "$HALF" 131072 yes
fuzz fuzz_inflate "$QUARTER" 65536 no
fuzz fuzz_deep "$((SECONDS_TO_RUN - HALF - QUARTER))" 131072 yes
exit "$status"
