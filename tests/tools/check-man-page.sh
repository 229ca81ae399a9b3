#!/usr/bin/env bash
# Renders a tool's manual page with `man -l` and checks that groff warns of
# nothing and that the page names every option the tool's --help names.
# Usage: check-man-page.sh PAGE TOOL. Exits 77 (skipped) without man.
set -euo pipefail
page="$1"
tool="$2"
command -v man >/dev/null || { echo "skipped: man is not installed (Debian package man-db)"; exit 77; }
warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || { echo "man -l $page warns: $warnings" >&2; exit 1; }
text="$(MANWIDTH=80 man -l "$page" 2>/dev/null)"
status=0
for option in $("$tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$text" || { echo "the page lacks $option" >&2; status=1; }
done
[ $status -eq 0 ] && echo "$(basename "$page"): $(wc -l <<<"$text") lines, every option of --help"
exit $status
