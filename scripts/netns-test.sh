#!/usr/bin/env bash
# Runs a test in a private network namespace with only its own loopback, so
# that it can serve the fixed local addresses compiled into the app
# (127.0.0.1:54321 for the backend, :1420 for the web edition) while other
# checkouts' tests run on the same machine. Answers 77 (skipped) where the
# machine does not allow a namespace (not root).
set -euo pipefail
if ! unshare -n true 2>/dev/null; then
  echo "netns-test: cannot make a private network namespace here (needs root); skipped" >&2
  exit 77
fi
exec unshare -n /bin/sh -c 'ip link set lo up && exec "$@"' sh "$@"
