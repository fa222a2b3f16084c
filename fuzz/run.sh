#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it for a bounded time, seeded with the
# crafted archives in fuzz/seeds and, where present, the shared corpus fixtures.
# Usage: fuzz/run.sh [seconds] (default 60). Run from anywhere.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_TO_RUN="${1:-60}"
BUILD="$ROOT/build/fuzz"
SEEDS="$ROOT/../shared/corpus"
CXX_CLANG="$(command -v clang++-14 || command -v clang++)"

cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_CLANG" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j 2

# Seeds are copied: libFuzzer adds new inputs to the first corpus folder, and the shared
# fixtures stay untouched.
WORK="$BUILD/corpus"
mkdir -p "$WORK" "$BUILD/artifacts"
cp -n "$ROOT/fuzz/seeds/"* "$WORK/" 2>/dev/null || true
if [ -d "$SEEDS" ]; then
  find "$SEEDS" -type f ! -name '*.json' ! -name '*.md' ! -name 'LICENSE*' ! -name 'NOTICE*' \
    -exec cp -n {} "$WORK/" \; 2>/dev/null || true
fi

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$BUILD"
"$BUILD/fuzz_open" "$WORK" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=1024 \
  -malloc_limit_mb=256 -max_len=131072 -artifact_prefix="$BUILD/artifacts/" -print_final_stats=1
