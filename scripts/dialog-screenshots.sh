#!/bin/sh
# Takes the screenshots of the desktop program's dialogs in docs/screenshots: each dialog is
# shown over the main window on a private Xvfb display, and the picture is cropped to the
# program's windows (the main window and the dialog over it), so no empty screen shows. The
# sample archive is opened from ~/Documents, so the paths in the pictures are ones a user
# has; the files put there are removed afterwards. Needs Xvfb, ImageMagick (import,
# convert), xdotool, xwininfo and Info-ZIP zip (for the split set the merge wizard joins).
# Run from the repository after building: cmake --build build/default.
set -eu
build=${1:-build/default}
display=${DISPLAY_NUMBER:-:63}
out=docs/screenshots
work=$(mktemp -d)
documents=$HOME/Documents
sample=$documents/damaged-sample.zip
repaired=$documents/damaged-sample-repaired.zip
made_documents=
[ -d "$documents" ] || { mkdir -p "$documents"; made_documents=1; }
for file in "$sample" "$repaired" "$documents/damaged-sample" "$documents/holiday.zip" "$documents/letters.zip"; do
    if [ -e "$file" ]; then
        echo "$file exists; move it away first" >&2
        exit 1
    fi
done
cleanup() {
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work" "$documents/damaged-sample"
    rm -f "$sample" "$repaired" "$documents/letters.zip" "$documents/holiday.zip" "$documents/holiday.z01" "$documents/holiday.z02" \
        "$documents/holiday-merged.zip" "$documents"/.holiday-merged.zip.merging-*
    [ -z "$made_documents" ] || rmdir "$documents" 2>/dev/null || true
}
trap cleanup EXIT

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
(cd "$work/src" && zip -q -s 64k "$documents/holiday.zip" photo.raw notes.txt)

# The smallest rectangle holding every visible window of process $1: "WxH+X+Y".
window_box() {
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
            /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {if (w > 1 && h > 1) print x, y, x + w, y + h}'
    done | awk 'NR == 1 {l=$1; t=$2; r=$3; b=$4}
        {if ($1 < l) l=$1; if ($2 < t) t=$2; if ($3 > r) r=$3; if ($4 > b) b=$4}
        END {if (NR > 0) printf "%dx%d+%d+%d\n", r - l, b - t, l, t}'
}

shot() {
    name=$1; shift
    "$build/ui/keldor-dialog-shots" "$sample" "$@" &
    pid=$!
    sleep "${WAIT:-3}"
    box=$(window_box "$pid")
    import -window root "$work/screen.png"
    if [ -n "$box" ]; then
        convert "$work/screen.png" -crop "$box" +repage "$out/$name.png"
    else
        cp "$work/screen.png" "$out/$name.png"
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# Two windows side by side: notes.txt, selected in the sample, is in the archive on the right
# too, as after a drag from one to the other.
two_windows() {
    name=$1
    "$build/ui/keldor-dialog-shots" "$sample" placed 0 0 510 420 docs/notes.txt &
    left=$!
    "$build/ui/keldor-dialog-shots" "$documents/letters.zip" placed 514 0 510 420 &
    right=$!
    sleep 4
    box=$( (window_box "$left"; window_box "$right") | tr 'x+' '  ' | awk 'NR == 1 {l=$3; t=$4; r=$1+$3; b=$2+$4}
        {if ($3 < l) l=$3; if ($4 < t) t=$4; if ($1+$3 > r) r=$1+$3; if ($2+$4 > b) b=$2+$4}
        END {printf "%dx%d+%d+%d\n", r - l, b - t, l, t}')
    import -window root "$work/screen.png"
    convert "$work/screen.png" -crop "$box" +repage "$out/$name.png"
    kill "$left" "$right"
    wait "$left" "$right" 2>/dev/null || true
}
# (notes.txt as scripts/make-sample.py writes it: the sample's directory is too damaged for
# Python to read it back.)
python3 - "$documents/letters.zip" <<'PY'
import random, sys, zipfile
rng = random.Random(7)
notes = "".join(rng.choice("abcdefgh \n") for _ in range(20000))
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as out:
    out.writestr("hello.txt", "hello\n")
    out.writestr("notes.txt", notes)
PY
two_windows drag-out-between-windows

shot damaged-sample-open open
# The temporary folder the settings show is the one a user has by default.
TMPDIR=/tmp shot settings settings
shot report report
shot overwrite overwrite
shot password password
shot new-password new-password
shot export export
WAIT=5 shot test-report test-report
rm -f "$repaired"
WAIT=5 shot repair-report repair-report "$repaired"
rm -f "$repaired"
WAIT=5 shot extract-to extract-to
WAIT=5 shot repair-save-dialog repair-save
WAIT=2 shot merge-wizard-start merge "$documents/holiday-merged.zip"
shot merge-wizard merge "$documents/holiday-merged.zip" "$documents/holiday.z01" "$documents/holiday.z02" \
    "$documents/holiday.zip"
shot salvaged-states extracted "$documents/damaged-sample"
echo "screenshots written to $out"
