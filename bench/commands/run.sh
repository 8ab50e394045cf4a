#!/usr/bin/env bash
# Benchmarks of the shell's commands. Builds what it needs in build-bench/,
# prints the figures and keeps them in bench/out/commands.txt.
#   bench/commands/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p bench/out
build=build-bench
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DQUILLET_AUTOMATION=OFF -DQUILLET_BUILD_BACKEND=OFF >/dev/null
cmake --build $build -j"$(nproc)" --target quillet_commands_bench quillet >/dev/null

{
  echo "== $(date -u +%FT%TZ) $(nproc) cores"
  $build/src/commands/quillet_commands_bench

  # A further start of the real program while one runs: from exec to exit 0.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 700 "$scratch/run"
  cat >"$scratch/second.sh" <<SH
set -e
export HOME=$scratch XDG_RUNTIME_DIR=$scratch/run XDG_DATA_HOME=$scratch/data NO_AT_BRIDGE=1
app=$PWD/$build/src/app/quillet
\$app & first=\$!
sleep 2
times=()
for i in \$(seq 15); do
  t0=\$(date +%s%N); \$app "quillet://auth-callback?code=\$i"; t1=\$(date +%s%N)
  times+=(\$(( (t1 - t0) / 1000000 )))
done
kill \$first
printf '%s\n' "\${times[@]}" | sort -n | awk '{a[NR]=\$1} END {printf "second start to exit 0: median %d ms, min %d, max %d over %d\n", a[int((NR+1)/2)], a[1], a[NR], NR}'
SH
  dbus-run-session -- xvfb-run -a bash "$scratch/second.sh" 2>/dev/null
} | tee -a bench/out/commands.txt
