#!/usr/bin/env bash
# Runs Keldor on the bundled damaged sample archive.
set -euo pipefail
build_dir=${1:-build/default}
cd "$(dirname "$0")/.."
shift || true
exec "$build_dir/cli/keldor-cli" "$@"
