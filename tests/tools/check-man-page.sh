#!/usr/bin/env bash
# Checks a manual page as man renders it. Every page: groff warns of nothing
# (lintian's command, at 80 and at 120 columns) and its NAME line makes a
# whatis entry "NAME - ...".
#   check-man-page.sh PAGE --tool TOOL
# A tool's page: its sections are the ones below, in that order; it carries
# every paragraph of TOOL's --help word for word (spaces and line breaks
# aside), the usage forms in SYNOPSIS, the options and their notes in
# OPTIONS, the text after "Exit status:" in EXIT STATUS; ENVIRONMENT names
# the variables and FILES the files that --help names; every qalnet page in
# SEE ALSO is built beside it.
#   check-man-page.sh PAGE --document MARKDOWN
# A page made from a Markdown document: NAME, DESCRIPTION, then each of the
# document's sections ("## ") as a section and each "### " as a subsection,
# in order, and every paragraph of its running text.
# Exits 77 (skipped) without man.
set -euo pipefail
page="$1"
mode="$2"
source_of="$3"
command -v man >/dev/null || { echo "skipped: man is not installed (Debian package man-db)"; exit 77; }
status=0
fail() { echo "$(basename "$page"): $*" >&2; status=1; }
flat() { tr -s ' \t\n' '   ' | sed 's/^ //; s/ $//'; }

for width in 80 120; do
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "man warns at $width columns: $warnings"
done
name="$(basename "$page" | sed 's/\.[0-9]$//')"
whatis="$(lexgrog "$page" 2>&1)" || fail "lexgrog finds no whatis entry: $whatis"
[[ "$whatis" == *": \"$name - "* ]] || fail "the whatis entry is not \"$name - ...\": $whatis"

# The page's text without its header and footer lines.
text="$(LC_ALL=C.UTF-8 MANROFFOPT=-rHY=0 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | col -bx | sed '1d;$d')"
page_flat="$(flat <<<"$text")"
headings() { grep -E "^${1}[^ ]" <<<"$text" | sed 's/ *$//'; }
section() { awk -v name="$1" '/^[^ ]/ { inside = ($0 == name); next } inside' <<<"$text" | flat; }
holds() { [[ "$1" == *"$2"* ]]; }

if [ "$mode" = --tool ]; then
  tool="$source_of"
  expected="NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES EXAMPLES SEE_ALSO"
  found="$(headings '' | tr ' ' _ | tr '\n' ' ' | sed 's/ $//')"
  [ "$found" = "$expected" ] || fail "its sections are \"$found\", not \"$expected\""
  help="$("$tool" --help)"
  # --help's paragraphs, one a line; a line that begins with "Exit status:"
  # begins one; an indented first line that begins with "-" is an option list.
  paragraphs="$(sed 's/^Exit status:/\nExit status:/' <<<"$help" |
                awk 'BEGIN { RS = "" } { list = /^ +-/; gsub(/[ \t\n]+/, " "); sub(/^ /, "");
                                         print (list ? "options: " : "") $0 }')"
  while IFS= read -r paragraph; do
    case "$paragraph" in
      [Uu]sage:*) place=SYNOPSIS ;;
      "Exit status:"*) place='EXIT STATUS' ;;
      "options: "*) place=OPTIONS ;;
      *) holds "$page_flat" "$paragraph" || fail "the page lacks \"$paragraph\""; continue ;;
    esac
    holds "$(section "$place")" "${paragraph#*: }" || fail "$place lacks \"${paragraph#*: }\""
  done <<<"$paragraphs"
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    holds "$(section OPTIONS) $(section SYNOPSIS)" "$option" || fail "neither OPTIONS nor SYNOPSIS names $option"
  done
  for variable in USERPROFILE HOME; do
    if grep -qw "$variable" <<<"$help"; then
      holds " $(section ENVIRONMENT) " " $variable " || fail "ENVIRONMENT lacks $variable"
    fi
  done
  for file in $(grep -o 'tarvex\.[a-z]*' <<<"$help" | sort -u); do
    holds "$(section FILES)" "$file" || fail "FILES lacks $file"
  done
  for reference in $(section 'SEE ALSO' | grep -o 'qalnet-[a-z]*([0-9])'); do
    other="$(dirname "$page")/$(sed 's/(\(.\))/.\1/' <<<"$reference")"
    [ -f "$other" ] || fail "SEE ALSO names $reference, which is not built ($other)"
  done
elif [ "$mode" = --document ]; then
  document="$source_of"
  plain() { sed 's/`//g; s/\*\*//g'; }
  expected="$(printf 'NAME\nDESCRIPTION\n'; sed -n 's/^## //p' "$document" | plain | tr '[:lower:]' '[:upper:]')"
  [ "$(headings '')" = "$expected" ] || fail "its sections are not NAME, DESCRIPTION and the document's:
$(diff <(headings '') <(echo "$expected") || true)"
  expected="$(sed -n 's/^### //p' "$document" | plain)"
  [ "$(headings '   ' | sed 's/^ *//')" = "$expected" ] || fail "its subsections are not the document's"
  # The running text: paragraphs that begin with a letter, outside code.
  while IFS= read -r paragraph; do
    holds "$page_flat" "$paragraph" || fail "the page lacks \"$paragraph\""
  done < <(awk '/^```/ { code = !code; next } !code' "$document" | plain |
           awk 'BEGIN { RS = "" } /^[A-Za-z]/ { gsub(/[ \t\n]+/, " "); sub(/ $/, ""); print }')
else
  echo "usage: check-man-page.sh PAGE --tool TOOL | --document MARKDOWN" >&2
  exit 2
fi
[ $status -eq 0 ] && echo "$(basename "$page"): $(wc -l <<<"$text") lines; every section, and all of $(basename "$source_of")'s text"
exit $status
