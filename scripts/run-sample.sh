#!/usr/bin/env bash
# Keldor's main job from the terminal: repairs the bundled damaged sample archive (or the
# archive given) into a temporary target and prints the report, then lists what came out.
set -uo pipefail
build_dir=${1:-build/default}
shift || true
cd "$(dirname "$0")/.."
cli="$build_dir/cli/keldor-cli"
sample=${1:-res/samples/damaged-sample.zip}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
target="$work/repaired.zip"

"$cli" list "$sample" || exit $?
echo
"$cli" repair "$sample" -o "$target"
status=$?
if [ -s "$target" ] && [ "$status" -le 1 ]; then
    echo
    "$cli" list "$target" || exit $?
fi
# Status 1 means "some entries were damaged": for a damaged sample that is the expected outcome.
[ "$status" -le 1 ]
