#!/usr/bin/env bash
# Runs one database test file against a fresh throwaway cluster:
# init, migrate, load setup.sql, run the file with pg_prove, delete the cluster.
#   run.sh TEST.sql
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cluster=$here/../../scripts/cluster.sh
test_file=$(realpath "$1")

command -v pg_prove >/dev/null ||
  { echo "run.sh: pg_prove is missing (Debian package libtap-parser-sourcehandler-pgtap-perl)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-sqltest.XXXXXX")
chmod 0755 "$dir"
trap '"$cluster" destroy "$dir/db" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

"$cluster" up "$dir/db" --fast 2>/dev/null
"$cluster" psql "$dir/db" -q -f "$here/setup.sql" >/dev/null
# Plain output, so pg_prove sees TAP lines; failures stop the file.
pg_prove --verbose --failures -h "$dir/db" -p 5432 -d quillet -U postgres "$test_file"
