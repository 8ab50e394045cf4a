#!/usr/bin/env bash
# Formatting and static checks: Prettier, ESLint, clang-format, clang-tidy.
# Runs every check and fails if any of them found something.
#   scripts/lint.sh        clang-tidy on the C++ files that differ from main
#   LINT_ALL=1 scripts/lint.sh   clang-tidy on every C++ file
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
step() { printf '\n== lint: %s\n' "$*"; }
fail() {
  printf 'lint: %s\n' "$*" >&2
  status=1
}

step "prettier"
npx prettier --check --log-level warn . || fail "formatting differs: run npx prettier --write <files>"

step "eslint"
npx eslint --max-warnings 0 . || fail "eslint found problems"

mapfile -t cxx < <(git ls-files '*.cpp' '*.h')
step "clang-format"
clang-format --dry-run -Werror "${cxx[@]}" || fail "C++ formatting differs: run clang-format -i <files>"

step "clang-tidy"
db=build/test/compile_commands.json
if [ ! -f "$db" ]; then
  # The compile commands (and generated headers) come from the test build.
  make --no-print-directory build-test >/dev/null || fail "the test build failed"
fi
if [ "${LINT_ALL:-0}" = 1 ]; then
  tidy=("${cxx[@]}")
else
  base=$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
  mapfile -t tidy < <({
    git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'
    git ls-files --others --exclude-standard -- '*.cpp' '*.h'
  } | sort -u)
fi
# Only translation units the build compiles; headers are checked through them.
mapfile -t units < <(python3 - "$db" "${tidy[@]}" <<'PY'
import json, os, sys
db, files = sys.argv[1], set(os.path.abspath(f) for f in sys.argv[2:])
compiled = {os.path.abspath(e['file']) for e in json.load(open(db))}
heads = {f for f in files if f.endswith('.h')}
units = sorted(files & compiled)
# A changed header is checked through the units beside it.
for h in heads:
    d = os.path.dirname(h)
    units += sorted(u for u in compiled if os.path.dirname(u) == d and u not in units)
if units:
    print('\n'.join(dict.fromkeys(units)))
PY
)
if ((${#units[@]})); then
  echo "clang-tidy: ${#units[@]} file(s)"
  printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p build/test --extra-arg=-include"$PWD/scripts/lint/source_location.h" \
      2>/dev/null \
    || fail "clang-tidy found problems"
else
  echo "clang-tidy: no changed C++ files"
fi

exit $status
