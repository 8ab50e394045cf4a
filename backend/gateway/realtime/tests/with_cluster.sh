#!/usr/bin/env bash
# Runs a test binary against a fresh throwaway cluster with every migration:
#   with_cluster.sh BINARY [ARGS...]
# The binary gets the connection strings of the gateway's login role and of
# the superuser in QUILLET_TEST_DB and QUILLET_TEST_DB_SUPERUSER.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cluster=$here/../../../scripts/cluster.sh

dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-rttest.XXXXXX")
chmod 0755 "$dir"
trap '"$cluster" destroy "$dir/db" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

"$cluster" up "$dir/db" --fast >/dev/null 2>&1 || "$cluster" up "$dir/db" --fast
QUILLET_TEST_DB=$("$cluster" conninfo "$dir/db" authenticator) \
QUILLET_TEST_DB_SUPERUSER=$("$cluster" conninfo "$dir/db") \
  "$@"
