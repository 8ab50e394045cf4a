#!/usr/bin/env bash
# `make run`: start the local backend service, then open the app; stop the
# service again when the app's window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."
data="${XDG_DATA_HOME:-$HOME/.local/share}/quillet-backend"
if [ -x backend/serve.sh ] && [ -x build/release/backend/gateway/quillet-gateway ]; then
  # Mail cannot leave this machine, so new local accounts need no confirmation.
  QUILLET_EMAIL_CONFIRMATION="${QUILLET_EMAIL_CONFIRMATION:-off}" \
  QUILLET_GATEWAY=build/release/backend/gateway/quillet-gateway QUILLET_SITE=build/release/backend/site/quillet-site \
    backend/serve.sh --data "$data" --web dist &
  backend_pid=$!
  trap 'kill $backend_pid 2>/dev/null; wait $backend_pid 2>/dev/null' EXIT
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; start Quillet from a desktop session" >&2
  exit 1
fi
# quillet: links from a browser (the sign-in return) reach this build.
packaging/linux/install-desktop-entry.sh build/release/src/app/quillet ||
  echo "run: could not register quillet: links with the desktop; signing in through a browser will not return to the app" >&2
build/release/src/app/quillet "$@"
