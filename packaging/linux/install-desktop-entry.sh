#!/usr/bin/env bash
# Registers the app with the desktop for the current user: its menu entry,
# its icon, and the handler of quillet: links, so that a browser's sign-in
# return (quillet://auth-callback?code=…) starts the app, or hands the link to
# the running one.
#
#   packaging/linux/install-desktop-entry.sh BINARY
#   packaging/linux/install-desktop-entry.sh --remove   (takes it all away again)
#
# Writes below $XDG_DATA_HOME (default ~/.local/share) and the user's
# mimeapps.list below $XDG_CONFIG_HOME (default ~/.config); tests point both
# at a scratch folder. Running it again replaces the entry.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
id=com.quillet.app

data=${XDG_DATA_HOME:-$HOME/.local/share}
apps="$data/applications"
icons="$data/icons/hicolor"

if [ "${1:-}" = --remove ]; then
  rm -f "$apps/$id.desktop" "$icons/256x256/apps/$id.png" "$icons/scalable/apps/$id.svg"
  [ -d "$apps" ] && update-desktop-database "$apps"
  # The handler's line in the user's list of default programs, if it is still ours.
  list=${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list
  if [ -f "$list" ]; then
    grep -vx "x-scheme-handler/quillet=$id.desktop;\{0,1\}" "$list" >"$list.tmp" || true
    mv "$list.tmp" "$list"
  fi
  exit 0
fi

binary=${1:?usage: install-desktop-entry.sh BINARY | --remove}
[ -x "$binary" ] || { echo "install-desktop-entry: $binary is not an executable" >&2; exit 2; }
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

# An Exec argument in double quotes, escaped as the desktop entry format asks
# (", `, $ and \ get a backslash; the file's own string escaping doubles \).
exec_arg() {
  local s=$1 out= c i
  case "$s" in *[!A-Za-z0-9/._+-]*) ;; *) printf '%s' "$s"; return ;; esac
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case "$c" in
      '\') out+='\\\\' ;;
      '"' | '`' | '$') out+='\\'"$c" ;;
      *) out+=$c ;;
    esac
  done
  printf '"%s"' "$out"
}
case "$binary" in *$'\n'* | *$'\r'* | *%*)
  echo "install-desktop-entry: the path $binary cannot be written into a desktop entry" >&2; exit 2 ;;
esac

mkdir -p "$apps" "$icons/256x256/apps" "$icons/scalable/apps"

entry="$apps/$id.desktop"
exec_value=$(exec_arg "$binary")
# Spliced in by position: the path may hold characters special to sed or gsub.
# (through the environment: awk -v would read backslashes as escapes).
EXEC_VALUE=$exec_value awk '{ i = index($0, "@EXEC@"); if (i) $0 = substr($0, 1, i - 1) ENVIRON["EXEC_VALUE"] substr($0, i + 6); print }' \
  "$here/$id.desktop.in" >"$entry.tmp"
mv "$entry.tmp" "$entry"
install -m 0644 "$root/icons/icon-256.png" "$icons/256x256/apps/$id.png"
install -m 0644 "$root/icons/icon.svg" "$icons/scalable/apps/$id.svg"

update-desktop-database "$apps"
XDG_DATA_HOME="$data" xdg-mime default "$id.desktop" x-scheme-handler/quillet
