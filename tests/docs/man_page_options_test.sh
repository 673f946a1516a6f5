#!/usr/bin/env bash
# The man page against the program: every option and command that `plughost --help` lists is in
# docs/plughost.1, and the man page lists none that --help doesn't.
# Usage: man_page_options_test.sh PLUGHOST MAN_PAGE
set -uo pipefail

plughost=$1
man_page=$2

help=$("$plughost" --help) || {
  echo "FAIL: plughost --help failed"
  exit 1
}

# --help's options are its words that start with "--"; its commands are the first words of the
# lines of its "Commands:" section.
help_options=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
help_commands=$(awk '/^Commands:/ {inside = 1; next} /^$/ {inside = 0} inside && /^  [a-z]/ {print $1}' \
  <<<"$help" | sort -u)
# In roff a hyphen is written "\-"; the commands are the words after "plughost" in the synopsis.
man_text=$(sed 's/\\-/-/g' "$man_page")
man_options=$(grep -oE -- '--[a-z][a-z-]*' <<<"$man_text" | sort -u)
man_commands=$(sed -n 's/^\.B plughost \([a-z][a-z]*\)$/\1/p' <<<"$man_text" | sort -u)

failures=0
report() {
  local what=$1 missing
  missing=$(comm -23 <(printf '%s\n' "$2") <(printf '%s\n' "$3"))
  if [ -n "$missing" ]; then
    echo "FAIL: $what: $(tr '\n' ' ' <<<"$missing")"
    failures=$((failures + 1))
  fi
}
{ [ -n "$help_options" ] && [ -n "$help_commands" ]; } || {
  echo "FAIL: no options or commands found in plughost --help"
  exit 1
}
report "options that --help lists and the man page doesn't" "$help_options" "$man_options"
report "options that the man page lists and --help doesn't" "$man_options" "$help_options"
report "commands that --help lists and the man page's synopsis doesn't" "$help_commands" "$man_commands"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "man page: $(wc -l <<<"$help_options") options and $(wc -l <<<"$help_commands") commands, as --help lists them"
