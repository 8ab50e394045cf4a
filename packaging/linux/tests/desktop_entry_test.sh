#!/usr/bin/env bash
# The desktop entry in a scratch XDG tree: the entry is valid, quillet: links
# resolve to it, and opening a link starts the installed binary with exactly
# that link as its one argument, whatever the binary's path looks like.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
install="$here/../install-desktop-entry.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A stand-in for the app that writes down its arguments, one a line.
make_recorder() {
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\nfor a; do printf "%%s\\n" "$a"; done >"%s"\n' "$2" >"$1"
  chmod +x "$1"
}

link='quillet://auth-callback?code=9f2c-41&state=x%20y'
n=0
for dir in "plain/bin" "with space/bin" 'odd $HOME `x` "q" \b/bin'; do
  n=$((n + 1))
  tree="$scratch/tree$n"
  binary="$scratch/$dir/quillet"
  record="$scratch/args$n"
  make_recorder "$binary" "$record"
  export XDG_DATA_HOME="$tree/data" XDG_CONFIG_HOME="$tree/config" XDG_DATA_DIRS="$tree/none"
  "$install" "$binary" >/dev/null
  "$install" "$binary" >/dev/null  # a second run replaces, not adds
  entry="$XDG_DATA_HOME/applications/com.quillet.app.desktop"

  desktop-file-validate "$entry" || fail "[$dir] entry is not valid"
  grep -qx 'MimeType=x-scheme-handler/quillet;' "$entry" || fail "[$dir] no scheme in MimeType"
  [ "$(xdg-mime query default x-scheme-handler/quillet)" = com.quillet.app.desktop ] ||
    fail "[$dir] quillet: links are not handled by the entry"
  [ "$(grep -c '^x-scheme-handler/quillet=' "$XDG_CONFIG_HOME/mimeapps.list")" = 1 ] ||
    fail "[$dir] mimeapps.list holds the handler more than once"

  gio open "$link" || fail "[$dir] gio open failed"
  for _ in $(seq 50); do [ -s "$record" ] && break; sleep 0.1; done
  [ "$(cat "$record" 2>/dev/null)" = "$link" ] || fail "[$dir] started with '$(cat "$record" 2>/dev/null)' instead of the link"
done

# --remove takes the entry, its icons and its handler away, and nothing else.
export XDG_DATA_HOME="$scratch/removed/data" XDG_CONFIG_HOME="$scratch/removed/config" XDG_DATA_DIRS="$scratch/none"
mkdir -p "$XDG_CONFIG_HOME"
printf '[Default Applications]\ntext/plain=editor.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
"$install" "$scratch/plain/bin/quillet" >/dev/null
"$install" --remove || fail "--remove failed"
left=$(find "$XDG_DATA_HOME" -name 'com.quillet.app*')
[ -z "$left" ] || fail "--remove left $left"
[ -z "$(xdg-mime query default x-scheme-handler/quillet)" ] || fail "quillet: links still go to the removed entry"
grep -qx 'text/plain=editor.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "--remove took another program's default"
"$install" --remove || fail "a second --remove failed"

# A path the entry format cannot carry is refused with a message.
make_recorder "$scratch/100%/quillet" "$scratch/unused"
if out=$(XDG_DATA_HOME="$scratch/refused" "$install" "$scratch/100%/quillet" 2>&1); then
  fail "a path with % was accepted"
elif [[ "$out" != *"cannot be written into a desktop entry"* ]]; then
  fail "refusal without a reason: $out"
fi
[ ! -e "$scratch/refused/applications" ] || fail "a refused install wrote files"

[ "$failures" = 0 ] && echo "desktop entry: all checks passed"
exit $((failures > 0))
