#!/usr/bin/env bash
# Renders a tool's manual page with `man -l` and checks that groff warns of
# nothing, that the page names every option the tool's --help names, and that
# it carries the whole --help text, word for word and in order (rendered
# without hyphenation, spaces and line breaks aside).
# Usage: check-man-page.sh PAGE TOOL. Exits 77 (skipped) without man.
set -euo pipefail
page="$1"
tool="$2"
command -v man >/dev/null || { echo "skipped: man is not installed (Debian package man-db)"; exit 77; }
warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || { echo "man -l $page warns: $warnings" >&2; exit 1; }
text="$(MANWIDTH=80 man -l "$page" 2>/dev/null)"
status=0
flat() { tr -s ' \t\n' '   '; }
help_text="$("$tool" --help | flat)"
page_text="$(MANROFFOPT=-rHY=0 MANWIDTH=80 man -l "$page" 2>/dev/null | flat)"
[[ "$page_text" == *"$help_text"* ]] || { echo "the page lacks part of --help's text" >&2; status=1; }
for option in $("$tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$text" || { echo "the page lacks $option" >&2; status=1; }
done
[ $status -eq 0 ] && echo "$(basename "$page"): $(wc -l <<<"$text") lines, every option and the whole text of --help"
exit $status
