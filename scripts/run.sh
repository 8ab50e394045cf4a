#!/usr/bin/env bash
# `make run`: start the local backend service, then open the app; stop the
# service again when the app's window is closed, or the terminal goes.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; start Quillet from a desktop session" >&2
  exit 1
fi
data="${XDG_DATA_HOME:-$HOME/.local/share}/quillet-backend"
if [ -x backend/serve.sh ] && [ -x build/release/backend/gateway/quillet-gateway ]; then
  # A port another program holds would leave the app without its backend:
  # said before the window opens, with what holds it.
  for name in backendPort webEditionPort; do
    port=$(node -p "require('./backend/local-service.json').$name")
    if holder=$(ss -Hltnp "sport = :$port" 2>/dev/null) && [ -n "$holder" ]; then
      who=$(grep -o 'users:(("[^"]*",pid=[0-9]*' <<<"$holder" | head -1 | sed -E 's/users:\(\("([^"]*)",pid=([0-9]+)/\1 (pid \2)/')
      echo "run: port $port, which the local service needs, is taken${who:+ by $who}; stop that program and run make run again" >&2
      exit 1
    fi
  done
  # Mail cannot leave this machine, so new local accounts need no confirmation.
  QUILLET_EMAIL_CONFIRMATION="${QUILLET_EMAIL_CONFIRMATION:-off}" \
  QUILLET_GATEWAY=build/release/backend/gateway/quillet-gateway QUILLET_SITE=build/release/backend/site/quillet-site \
    backend/serve.sh --data "$data" --web dist &
  backend_pid=$!
  trap 'kill $backend_pid 2>/dev/null; wait $backend_pid 2>/dev/null' EXIT
  # A closed terminal (hang-up) stops the service as Ctrl+C does.
  trap 'exit 129' HUP
  trap 'exit 143' TERM
fi
# quillet: links from a browser (the sign-in return) reach this build.
if packaging/linux/install-desktop-entry.sh build/release/src/app/quillet; then
  echo "run: registered Quillet with your desktop (menu entry, icon, quillet: links) for the program in this folder;" \
    "run make run again after moving it, make uninstall-desktop to remove it" >&2
else
  echo "run: could not register quillet: links with the desktop; signing in through a browser will not return to the app" >&2
fi
build/release/src/app/quillet "$@"
