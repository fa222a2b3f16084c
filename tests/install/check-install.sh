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
  share/doc/keldor/LICENSE
  share/doc/keldor/copyright
  share/man/man1/keldor-cli.1.gz
)
if [ -e "$build/ui/keldor" ]; then
  expect+=(bin/keldor share/man/man1/keldor.1.gz)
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
cli="$root/bin/keldor-cli"
fail() { echo "$*"; exit 1; }

# The manuals: compressed, rendered by man without a warning, with the sections a user looks
# for, and with every command and every option the program's help lists.
man1="$root/share/man/man1"
[ ! -e "$man1/keldor-cli.1" ] || fail "the manual page is installed uncompressed"
# The examples keep the lines as a terminal shows them, some wider than the page: no warning for those.
render() { zcat "$1" | preconv | groff -man -Tutf8 -ww -Wbreak -z 2>&1; }
# The page as man shows it, as plain text on lines long enough to hold any term.
text() { zcat "$1" | preconv | groff -man -Tutf8 -rLL=200n -P-cbou 2>/dev/null; }
warnings="$(render "$man1/keldor-cli.1.gz")"
[ -z "$warnings" ] || fail "groff warns about keldor-cli.1: $warnings"
page="$(text "$man1/keldor-cli.1.gz")"
zcat "$man1/keldor-cli.1.gz" | grep -q '^\.TH "\?KELDOR\\\?-CLI' || fail "the manual page has no title line"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<< "$page" || fail "keldor-cli.1 has no $section section"
done
for word in KELDOR_PASSWORD KELDOR_THREADS XDG_CONFIG_HOME keldor-registry "keldor-cli repair damaged.zip -o repaired.zip"; do
  grep -qF -- "$word" <<< "$page" || fail "keldor-cli.1 does not mention $word"
done
commands="$(COLUMNS=9999 "$cli" --help | sed -n '/^Subcommands:$/,/^$/p' | awk 'NR > 1 && /^  [a-z]/ { print $1 }')"
[ -n "$commands" ] || fail "keldor-cli --help lists no commands"
# Each command's own part of the page: from its title to the next one.
for command in $commands; do
  part="$(awk -v c="   $command" '$0 == c { on = 1; next } on && /^   [a-z]+$/ { exit } on && /^[A-Z]/ { exit } on' <<< "$page")"
  [ -n "$part" ] || fail "keldor-cli.1 has no part for the command $command"
  for option in $(COLUMNS=9999 "$cli" "$command" --help | awk '/^Options:$/ { on = 1; next } /^[^ ]/ { on = 0 }
                  on && /^  -/ { sub(/^ +/, ""); sub(/ .*/, ""); gsub(/,/, " "); print }'); do
    [ "$option" = "-h" ] || [ "$option" = "--help" ] && continue
    grep -qE -- "^ +(-[a-zA-Z0-9-]+, )*$option([ ,]|$)" <<< "$part" || fail "keldor-cli.1 does not describe $command $option"
  done
done
if [ -e "$man1/keldor.1.gz" ]; then
  warnings="$(render "$man1/keldor.1.gz")"
  [ -z "$warnings" ] || fail "groff warns about keldor.1: $warnings"
  gui="$(text "$man1/keldor.1.gz")"
  [ "$(grep -c 'well-formed archive' <<< "$gui")" -eq 1 ] || fail "keldor.1 says what the program does more than once"
  grep -qx FILES <<< "$gui" || fail "keldor.1 has no FILES section"
fi

# The completion offers every command the program has, and as options only real option names.
completion="$root/share/bash-completion/completions/keldor-cli"
bash -n "$completion"
complete_line() {
  PATH="$root/bin:$PATH" bash -c '
    if [ -r /usr/share/bash-completion/bash_completion ]; then
      source /usr/share/bash-completion/bash_completion
    else # the two helpers the script uses, as bash-completion defines them, less the file names
      _init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD
                           cur="${COMP_WORDS[COMP_CWORD]}"; prev="${COMP_WORDS[COMP_CWORD-1]}"; }
      _filedir() { :; }
    fi
    source "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
    _keldor_cli
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@"
}
offered="$(complete_line keldor-cli '')"
for command in $commands; do
  grep -qx "$command" <<< "$offered" || fail "the completion does not offer the command $command"
done
for line in "keldor-cli -" "keldor-cli extract -" "keldor-cli scan -" "keldor-cli -q list -"; do
  # shellcheck disable=SC2086 # the line is split into its words on purpose
  offered="$(complete_line ${line% -} -)"
  [ -n "$offered" ] || fail "the completion offers no option after: $line"
  bogus="$(grep -vxE -- '--?[a-zA-Z0-9][a-zA-Z0-9-]*' <<< "$offered" || true)$(grep -xE -- '-cli|-style|-extracting|-formed' <<< "$offered" || true)"
  [ -z "$bogus" ] || fail "the completion offers words that are no options after \"$line\": $bogus"
done
grep -qx -- --stdout <<< "$(complete_line keldor-cli extract --s)" || fail "the completion does not offer extract --stdout"

# The licence beside the guide, and a copyright file in Debian's machine-readable format whose
# every licence named has its text.
grep -q '^MIT License' "$doc/LICENSE" || fail "the installed LICENSE is not the project's"
copyright="$doc/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file does not name its format"
awk '/^Files:/ { files = 1; c = 0; l = 0 } files && /^Copyright:/ { c = 1 } files && /^License:/ { l = 1 }
     /^$/ { if (files && !(c && l)) bad = 1; files = 0 } END { if (files && !(c && l)) bad = 1; exit bad }' "$copyright" ||
  fail "a Files paragraph of the copyright file lacks its Copyright or License"
for license in $(sed -n 's/^License: //p' "$copyright" | sort -u | tr ' ' '~'); do
  license="${license//\~/ }"
  texts="$(awk -v l="License: $license" '$0 == l { getline; if ($0 ~ /^ /) n++ } END { print n + 0 }' "$copyright")"
  [ "$texts" -ge 1 ] || fail "the copyright file names the licence \"$license\" without its text"
done

"$root/bin/keldor-cli" list "$root/share/keldor/samples/damaged-sample.zip" > /dev/null || [ $? -eq 1 ]

# The package from the same rules: named keldor, depending on the libraries it links.
(cd "$stage" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$stage/pkg" > "$stage/cpack.log" 2>&1) ||
  { cat "$stage/cpack.log"; exit 1; }
deb="$(ls "$stage"/pkg/keldor_*.deb)"
dpkg-deb -c "$deb" > "$stage/contents"
for f in ./usr/bin/keldor-cli ./usr/share/doc/keldor/copyright ./usr/share/man/man1/keldor-cli.1.gz; do
  grep -q " $f\$" "$stage/contents" || fail "the package lacks $f"
done
depends="$(dpkg-deb -f "$deb" Depends)"
case "$depends" in
  *zlib1g*) ;;
  *) echo "the package's dependencies miss zlib: $depends"; exit 1 ;;
esac
echo "install tree and package OK: $(basename "$deb")"
