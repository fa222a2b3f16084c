#!/usr/bin/env bash
# The desktop program listing an archive of 65,535 entries under Xvfb: the longest gap between
# two turns of its event loop (goal: under 100 ms) and the time to a fully listed, sorted
# window against `keldor-cli list` of the same archive to /dev/null (goal: within 1.5x).
#   bash bench/gui_listing_bench.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build/default}
runs=${2:-3}
cmake --build "$build" --target keldor-gui-bench keldor-cli >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true' EXIT
archive="$work/entries-65535.zip"
python3 - "$archive" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(65535):
        z.writestr(f"folder{i % 97:02d}/file{i:05d}.{('txt', 'png', 'csv', 'html')[i % 4]}", b"x")
PY

if [ -z "${DISPLAY:-}" ]; then
    display=":$((90 + RANDOM % 9))"
    Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=$display
    sleep 1
fi
export XDG_CONFIG_HOME="$work/config"

best_gui=""; worst_gap=0; worst_listing_gap=0; worst_open=0
for _ in $(seq "$runs"); do
    out=$("$build/ui/keldor-gui-bench" "$archive" 2>/dev/null)
    listed=$(sed -n 's/^listed_ms //p' <<<"$out")
    gap=$(sed -n 's/^longest_gap_ms //p' <<<"$out")
    rows=$(sed -n 's/^rows //p' <<<"$out")
    [ -z "$best_gui" ] || [ "$listed" -lt "$best_gui" ] && best_gui=$listed
    [ "$gap" -gt "$worst_gap" ] && worst_gap=$gap
    listing_gap=$(sed -n 's/^longest_listing_gap_ms //p' <<<"$out")
    open=$(sed -n 's/^open_ms //p' <<<"$out")
    [ "$listing_gap" -gt "$worst_listing_gap" ] && worst_listing_gap=$listing_gap
    [ "$open" -gt "$worst_open" ] && worst_open=$open
done

best_cli=""
for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$build/cli/keldor-cli" list "$archive" >/dev/null
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    [ -z "$best_cli" ] || [ "$ms" -lt "$best_cli" ] && best_cli=$ms
done

echo "rows listed in the window:          $rows"
echo "longest event-loop gap (worst run): ${worst_gap} ms (goal < 100 ms)"
echo "  of which opening the archive:     ${worst_open} ms (the document opens on the window's thread)"
echo "  longest gap once listing began:   ${worst_listing_gap} ms"
echo "window fully listed and sorted:     ${best_gui} ms (best of $runs)"
echo "keldor-cli list > /dev/null:        ${best_cli} ms (best of $runs)"
awk -v g="$best_gui" -v c="$best_cli" 'BEGIN { if (c < 1) c = 1; printf "ratio window / cli:                 %.2fx (goal <= 1.5x)\n", g / c }'
