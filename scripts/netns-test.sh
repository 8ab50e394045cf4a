#!/usr/bin/env bash
# Runs a test in a private network namespace with only its own loopback, so
# that the fixed local addresses compiled into the app (127.0.0.1:54321 for
# the backend, :1420 for the web edition and its downloads) answer only what
# the test serves there, never another checkout's tests or a developer's
# `make run` on the same machine. As root a network namespace alone, else one
# inside a user namespace of its own. Where the machine allows neither, it
# answers 77 (skipped); with --or-here the test runs in the machine's network
# instead, for tests that serve nothing at those addresses.
set -euo pipefail
here=
if [ "${1:-}" = --or-here ]; then
  here=1
  shift
fi
inside=(/bin/sh -c 'ip link set lo up && exec "$@"' sh "$@")
if unshare -n true 2>/dev/null; then exec unshare -n "${inside[@]}"; fi
if unshare -rn true 2>/dev/null; then exec unshare -rn "${inside[@]}"; fi
if [ -n "$here" ]; then
  echo "netns-test: cannot make a private network namespace here; running in the machine's network" >&2
  exec "$@"
fi
echo "netns-test: cannot make a private network namespace here; skipped" >&2
exit 77
