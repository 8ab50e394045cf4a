#!/usr/bin/env bash
# Runs one GUI test in a private session bus and X display of its own, so
# that ctest can run several at once: `xvfb-run -a` alone races when two
# start together and pick the same display.
set -euo pipefail
screen=${QUILLET_TEST_SCREEN:-1920x1200x24}
for _ in $(seq 1 50); do
  n=$((100 + RANDOM % 800))
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
# -noreset: tests start the program several times in a row, and a server that
# resets when its last client leaves refuses the next one for a moment.
exec dbus-run-session -- xvfb-run -n "$n" -s "-screen 0 $screen -noreset" "$@"
