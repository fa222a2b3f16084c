#!/usr/bin/env bash
# Writes the help2man include that gives keldor-cli's manual its synopsis, description, global
# options and one part per command, all from the program's own --help and COMMAND --help, so
# a new command or option is in the manual as soon as it is in the program.
#   keldor-cli-commands.sh PROGRAM OUTPUT
set -euo pipefail
program="$1"
output="$2"

# Unwrapped help: one paragraph or option a line.
help() { COLUMNS=9999 "$program" "$@" --help; }

# Turns CLI11's help into roff. Reads the help of one command; mode "main" writes the
# description and the global options, mode "command" a subsection for NAME.
to_roff() {
  awk -v mode="$1" -v name="${2:-}" '
    function esc(s,   n, w, i, out) {
      gsub(/\\/, "\\e", s)
      # Option names and the program name get roff minus signs, so they can be searched and copied.
      n = split(s, w, " "); out = ""
      for (i = 1; i <= n; ++i) {
        if (w[i] ~ /^[^A-Za-z0-9]*-/ || w[i] ~ /keldor-cli/) gsub(/-/, "\\-", w[i])
        out = out (i > 1 ? " " : "") w[i]
      }
      if (out ~ /^[.\047]/) out = "\\&" out
      return out
    }
    # "-o TARGET REQUIRED" -> bold option names, italic value names.
    function term(t, section,   n, w, i, out, word) {
      gsub(/ REQUIRED$/, "", t); gsub(/ \.\.\.( REQUIRED)?$/, "...", t)
      if (section == "Positionals") { sub(/ TEXT/, "", t); return "\\fI" esc(t) "\\fR" }
      sub(/ TEXT:/, " ", t); gsub(/ TEXT/, " VALUE", t)
      n = split(t, w, " "); out = ""
      for (i = 1; i <= n; ++i) {
        word = w[i]
        if (word ~ /^-/) { gsub(/,/, ", ", word); word = "\\fB" esc(word) "\\fR" }
        else if (word ~ /^\{/) { gsub(/[{}]/, "", word); gsub(/,/, "|", word); word = "\\fI" esc(word) "\\fR" }
        else word = "\\fI" esc(word) "\\fR"
        out = out (i > 1 ? " " : "") word
      }
      return out
    }
    function paragraph(text) { print ".PP"; print esc(text) }
    BEGIN { section = "head"; pending = "" }
    /^Usage: / {
      if (mode == "command") { usage = substr($0, 8); sub(/^keldor-cli /, "", usage) }
      section = "usage"; next
    }
    /^[A-Z][a-z]+:$/ { section = substr($0, 1, length($0) - 1); next }
    /^$/ { if (section == "Options" || section == "Positionals" || section == "Subcommands") section = "footer"; next }
    {
      if (section == "head") {
        if (mode == "command") { summary = $0 } else { s = $0; sub(/^keldor-cli: /, "", s); print ".PP"; print "\\fBkeldor\\-cli\\fR: " esc(s) }
        next
      }
      if (section == "Positionals" || section == "Options") {
        line = $0; sub(/^ +/, "", line)
        if (pending != "" && match($0, /^ +/) && RLENGTH >= 20) { items[++count] = pending "\t" line; pending = ""; next }
        if (pending != "") { items[++count] = pending "\t"; pending = "" }
        if (match(line, /  +/)) { items[++count] = section "\t" substr(line, 1, RSTART - 1) "\t" substr(line, RSTART + RLENGTH) }
        else pending = section "\t" line
        next
      }
      if (section == "Subcommands") next
      if (section == "footer") {
        if ($0 ~ /^Exit status:/) next
        # The paragraphs every command repeats belong to the description of the whole program.
        if (mode == "command" && index(ENVIRON["KELDOR_SHARED"], "\n" $0 "\n")) next
        footer[++feet] = $0
      }
    }
    END {
      if (pending != "") items[++count] = pending "\t"
      if (mode == "main") {
        for (i = 1; i <= feet; ++i) paragraph(footer[i])
        print "[=OPTIONS]"
        print "These may also be given before the command:"
      } else {
        print ".SS \"" esc(name) "\""
        n = split(usage, w, " "); line = "\\fBkeldor\\-cli\\fR"
        for (i = 1; i <= n; ++i) {
          word = esc(w[i])
          if (i == 1) word = "\\fB" word "\\fR"
          else if (match(word, /[A-Z][A-Z.]*/)) word = substr(word, 1, RSTART - 1) "\\fI" substr(word, RSTART, RLENGTH) "\\fR" substr(word, RSTART + RLENGTH)
          line = line " " word
        }
        print line
        paragraph(summary)
      }
      for (i = 1; i <= count; ++i) {
        split(items[i], f, "\t")
        if (mode == "command" && f[2] == "-h,--help") continue
        print ".TP"; print term(f[2], f[1]); print esc(f[3])
      }
      if (mode == "command") for (i = 1; i <= feet; ++i) paragraph(footer[i])
    }'
}

main_help="$(help)"
# The main footer: the paragraphs each command's help repeats (the exit status is left out anyway).
KELDOR_SHARED=$'\n'"$(sed -n '/^Subcommands:$/,$p' <<< "$main_help" | sed '1,/^$/d')"$'\n'
export KELDOR_SHARED
commands=$(sed -n '/^Subcommands:$/,/^$/p' <<< "$main_help" | awk 'NR > 1 && /^  [a-z]/ { print $1 }')
[ -n "$commands" ] || { echo "$program --help lists no commands" >&2; exit 1; }

{
  echo "[SYNOPSIS]"
  for command in $commands; do
    usage=$(help "$command" | sed -n 's/^Usage: keldor-cli //p')
    echo ".B keldor\\-cli"
    sed -e 's/\b\([A-Z][A-Z.]*\)/\\fI\1\\fR/g' -e 's/-/\\-/g' -e 's/^\([a-z]*\)/\\fB\1\\fR/' <<< "$usage"
    echo ".br"
  done
  echo "[=DESCRIPTION]"
  to_roff main <<< "$main_help"
  echo "[COMMANDS]"
  for command in $commands; do
    help "$command" | to_roff command "$command"
  done
} > "$output.tmp"
mv "$output.tmp" "$output"
