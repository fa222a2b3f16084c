#!/usr/bin/env bash
# Installs the build into a staging folder and checks what a user's system would get: the
# programs, the desktop integration files (validated), the manuals, the completion, and the
# Debian package built from the same rules.
set -euo pipefail
build="$1"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr > /dev/null
root="$stage/usr"
expect=(
  bin/keldor-cli
  share/applications/keldor.desktop
  share/metainfo/io.trevanne.keldor.metainfo.xml
  share/icons/hicolor/scalable/apps/keldor.svg
  share/icons/hicolor/48x48/apps/keldor.png
  share/bash-completion/completions/keldor-cli
  share/keldor/samples/damaged-sample.zip
  share/doc/keldor/user-guide.html
  share/man/man1/keldor-cli.1
)
if [ -e "$build/ui/keldor" ]; then
  expect+=(bin/keldor share/man/man1/keldor.1)
fi
missing=0
for f in "${expect[@]}"; do
  if [ ! -e "$root/$f" ]; then
    echo "missing from the install: /usr/$f"
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1

# Every picture the installed guide shows is installed beside it.
doc="$root/share/doc/keldor"
for picture in $(grep -o 'src="[^"]*"' "$doc/user-guide.html" | sed 's/^src="//; s/"$//'); do
  [ -f "$doc/$picture" ] || { echo "the user guide shows $picture, which is not installed"; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1

desktop-file-validate "$root/share/applications/keldor.desktop"
appstreamcli validate --no-net --pedantic "$root/share/metainfo/io.trevanne.keldor.metainfo.xml" > /dev/null
bash -n "$root/share/bash-completion/completions/keldor-cli"
grep -q "^\.TH KELDOR-CLI" "$root/share/man/man1/keldor-cli.1" || { echo "the manual page has no title line"; exit 1; }
"$root/bin/keldor-cli" list "$root/share/keldor/samples/damaged-sample.zip" > /dev/null || [ $? -eq 1 ]

# The package from the same rules: named keldor, depending on the libraries it links.
(cd "$stage" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$stage/pkg" > "$stage/cpack.log" 2>&1) ||
  { cat "$stage/cpack.log"; exit 1; }
deb="$(ls "$stage"/pkg/keldor_*.deb)"
dpkg-deb -c "$deb" > "$stage/contents"
grep -q './usr/bin/keldor-cli$' "$stage/contents" || { echo "the package lacks keldor-cli"; exit 1; }
depends="$(dpkg-deb -f "$deb" Depends)"
case "$depends" in
  *zlib1g*) ;;
  *) echo "the package's dependencies miss zlib: $depends"; exit 1 ;;
esac
echo "install tree and package OK: $(basename "$deb")"
