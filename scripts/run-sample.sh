#!/usr/bin/env bash
# Runs Keldor on the bundled damaged sample archive (or on the archive given).
set -euo pipefail
build_dir=${1:-build/default}
shift || true
cd "$(dirname "$0")/.."
exec "$build_dir/cli/keldor-cli" "${@:-res/samples/damaged-sample.zip}"
