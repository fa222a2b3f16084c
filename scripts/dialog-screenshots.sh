#!/bin/sh
# Takes the screenshots of the desktop program's dialogs in docs/screenshots: each dialog is
# shown over the main window on a private Xvfb display and the screen is captured with
# ImageMagick's import. Needs Xvfb, import and Info-ZIP zip (for the split set the merge
# wizard joins). Run from the repository after building: cmake --build build/default.
set -eu
build=${1:-build/default}
display=${DISPLAY_NUMBER:-:57}
out=docs/screenshots
work=$(mktemp -d)
sample=$work/damaged-sample.zip
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT

cmake --build "$build" --target keldor-dialog-shots >/dev/null
Xvfb "$display" -screen 0 1024x700x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
mkdir -p "$out" "$work/config" "$work/src"
cp res/samples/damaged-sample.zip "$sample"
export DISPLAY="$display" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"

# A small split set for the merge wizard.
head -c 150000 /dev/urandom > "$work/src/photo.raw"
printf 'notes\n' > "$work/src/notes.txt"
(cd "$work/src" && zip -q -s 64k ../holiday.zip photo.raw notes.txt)

shot() {
    name=$1; shift
    "$build/ui/keldor-dialog-shots" "$sample" "$@" &
    pid=$!
    sleep "${WAIT:-3}"
    import -window root "$out/$name.png"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

shot settings settings
shot report report
shot overwrite overwrite
shot password password
shot export export
WAIT=2 shot merge-wizard-start merge "$work/holiday-merged.zip"
shot merge-wizard merge "$work/holiday-merged.zip" "$work/holiday.z01" "$work/holiday.z02" "$work/holiday.zip"
shot salvaged-states extracted "$work/extracted"
echo "screenshots written to $out"
