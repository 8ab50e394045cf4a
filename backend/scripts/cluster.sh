#!/usr/bin/env bash
# A private PostgreSQL 15 cluster for the local backend service.
#
#   cluster.sh init DIR [--fast]   create the cluster in DIR and start it (once; later calls do nothing)
#   cluster.sh start DIR           start it (does nothing when it already runs)
#   cluster.sh migrate DIR         apply pending backend/sql/*.sql migrations, in name order
#   cluster.sh up DIR [--fast]     init + start + migrate
#   cluster.sh stop DIR            stop it (does nothing when it is not running)
#   cluster.sh status DIR          exit 0 when it runs
#   cluster.sh conninfo DIR [ROLE] print the libpq connection string (ROLE: postgres)
#   cluster.sh psql DIR [ARGS...]  psql as the superuser into the service's database
#   cluster.sh destroy DIR         stop it and delete DIR
#
# DIR is the cluster's data folder (mode 0700). The server only listens on a
# Unix socket inside DIR (no TCP), and only trusts connections arriving there,
# so access is exactly access to DIR. As root, the server runs as the
# unprivileged OS user $QUILLET_PG_USER (default: postgres).
# --fast turns off fsync for throwaway test clusters; never use it for data you keep.
set -euo pipefail

PG_BIN=${QUILLET_PG_BIN:-/usr/lib/postgresql/15/bin}
PG_USER=${QUILLET_PG_USER:-postgres}
DB_NAME=quillet
DB_SUPERUSER=postgres
PG_PORT=5432 # only names the socket file; there is no TCP listener
SQL_DIR=${QUILLET_SQL_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../sql" && pwd)}

die() { echo "cluster.sh: $*" >&2; exit 1; }

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2; }

# Runs a server-side binary as the cluster's OS user.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$PG_USER" -- "$@"
  else
    "$@"
  fi
}

abs_dir() {
  local d=$1
  case "$d" in /*) ;; *) d="$PWD/$d" ;; esac
  # Normalise without requiring the folder to exist yet.
  realpath -m -- "$d"
}

conninfo() {
  local role=${2:-$DB_SUPERUSER}
  printf 'host=%s port=%s dbname=%s user=%s\n' "$1" "$PG_PORT" "$DB_NAME" "$role"
}

# The pid in postmaster.pid is this cluster's live server (not a zombie left
# by a kill, not an unrelated process that got the pid).
server_pid_alive() {
  local dir=$1 pid cmd state
  pid=$(head -n1 "$dir/postmaster.pid" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  state=$(sed -n 's/^[0-9]* ([^)]*) \(.\).*/\1/p' "/proc/$pid/stat" 2>/dev/null || true)
  case "$state" in ''|Z|X) return 1 ;; esac
  cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)
  case "$cmd" in *postgres" -D $dir "*) return 0 ;; esac
  return 1
}

is_running() { server_pid_alive "$1" && as_owner "$PG_BIN/pg_ctl" -D "$1" status >/dev/null 2>&1; }

cmd_init() {
  local dir=$1 fast=${2:-}
  if [ -f "$dir/PG_VERSION" ]; then return 0; fi
  [ -e "$dir" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ] &&
    die "$dir exists and is not an empty folder or a cluster; refusing to touch it"
  # The socket path must fit in sockaddr_un (107 bytes).
  [ ${#dir} -le 80 ] || die "the path $dir is too long for a Unix socket; choose a shorter data folder"
  if [ "$(id -u)" -eq 0 ]; then
    id "$PG_USER" >/dev/null 2>&1 || die "OS user $PG_USER does not exist (set QUILLET_PG_USER)"
  fi
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown "$PG_USER": "$dir"; fi
  chmod 0700 "$dir"
  # The server's user must be able to reach the folder.
  as_owner test -w "$dir" ||
    die "$PG_USER cannot write to $dir (a parent folder is closed to it?); choose another data folder"

  as_owner "$PG_BIN/initdb" -D "$dir" -U "$DB_SUPERUSER" --encoding=UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=reject >"$dir.initdb.log" 2>&1 || {
    cat "$dir.initdb.log" >&2; rm -f "$dir.initdb.log"; die "initdb failed"; }
  rm -f "$dir.initdb.log"

  # Only the Unix socket inside the data folder, trusted; nothing else.
  as_owner tee "$dir/pg_hba.conf" >/dev/null <<'EOF'
# Only local socket connections; the socket lives in the 0700 data folder.
local all all trust
EOF
  as_owner tee -a "$dir/postgresql.conf" >/dev/null <<EOF

# --- quillet local backend service ---
listen_addresses = ''
port = $PG_PORT
unix_socket_directories = '$dir'
unix_socket_permissions = 0700
max_connections = 300
shared_buffers = 256MB
logging_collector = off
log_min_messages = warning
log_min_error_statement = panic
timezone = 'UTC'
EOF
  if [ "$fast" = "--fast" ]; then
    as_owner tee -a "$dir/postgresql.conf" >/dev/null <<'EOF'
# throwaway cluster: speed over durability, and light enough to run many at once
shared_buffers = 64MB
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  fi
  cmd_start "$dir"
  psql_su "$dir" postgres -q -c "create database $DB_NAME" >/dev/null
}

# A postmaster.pid left by a crash (or a killed container) names a process
# that is gone, or a pid now used by something else: remove it, and the stale
# socket lock, so the server can start.
clear_stale_pid() {
  local dir=$1 pidfile=$1/postmaster.pid pid
  [ -f "$pidfile" ] || return 0
  server_pid_alive "$dir" && return 0
  pid=$(head -n1 "$pidfile" 2>/dev/null || true)
  echo "cluster.sh: removing stale postmaster.pid (pid ${pid:-?} is not this cluster's server)" >&2
  rm -f "$pidfile" "$dir/.s.PGSQL.$PG_PORT.lock"
}

cmd_start() {
  local dir=$1
  [ -f "$dir/PG_VERSION" ] || die "no cluster in $dir (run: cluster.sh init $dir)"
  if is_running "$dir"; then return 0; fi
  clear_stale_pid "$dir"
  if ! as_owner "$PG_BIN/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 start >/dev/null; then
    tail -n 20 "$dir/server.log" >&2 || true
    die "the server in $dir did not start"
  fi
}

cmd_stop() {
  local dir=$1
  [ -f "$dir/PG_VERSION" ] || return 0
  is_running "$dir" || return 0
  as_owner "$PG_BIN/pg_ctl" -D "$dir" -m fast -w -t 60 stop >/dev/null
}

psql_su() {
  local dir=$1 db=$2; shift 2
  PGOPTIONS=${PGOPTIONS:-} "$PG_BIN/psql" -X -v ON_ERROR_STOP=1 \
    "host=$dir port=$PG_PORT dbname=$db user=$DB_SUPERUSER" "$@"
}

# Each migration runs once, in its own transaction, under an advisory lock so
# two starters cannot apply the same file twice.
cmd_migrate() {
  local dir=$1 file ver sum applied=0
  is_running "$dir" || die "the cluster in $dir is not running (run: cluster.sh start $dir)"
  psql_su "$dir" "$DB_NAME" -q <<'EOF'
set client_min_messages = warning;
create schema if not exists _migrations;
revoke all on schema _migrations from public;
create table if not exists _migrations.applied (
  version    text primary key,
  checksum   text not null,
  applied_at timestamptz not null default now()
);
EOF
  shopt -s nullglob
  local files=("$SQL_DIR"/*.sql)
  [ ${#files[@]} -gt 0 ] || die "no migrations in $SQL_DIR"
  for file in "${files[@]}"; do
    ver=$(basename "$file" .sql)
    sum=$(sha256sum "$file" | cut -d' ' -f1)
    local old
    old=$(psql_su "$dir" "$DB_NAME" -Atq -v ver="$ver" \
      <<<"select checksum from _migrations.applied where version = :'ver'")
    if [ -n "$old" ]; then
      [ "$old" = "$sum" ] || echo "cluster.sh: warning: $ver changed after it was applied; it is not applied again" >&2
      continue
    fi
    if ! psql_su "$dir" "$DB_NAME" -q -v ver="$ver" -v sum="$sum" -v file="$file" >/dev/null <<'EOF'
set client_min_messages = warning;
begin;
select pg_advisory_xact_lock(hashtext('quillet migrations'));
select exists (select 1 from _migrations.applied where version = :'ver') as done \gset
\if :done
\else
\i :file
insert into _migrations.applied (version, checksum) values (:'ver', :'sum');
\endif
commit;
EOF
    then
      die "migration $ver failed; nothing of it was applied"
    fi
    applied=$((applied + 1))
  done
  [ "$applied" -eq 0 ] || echo "cluster.sh: applied $applied migration(s)" >&2
}

[ $# -ge 2 ] || usage
cmd=$1
dir=$(abs_dir "$2")
shift 2
case "$cmd" in
  init) cmd_init "$dir" "${1:-}" ;;
  start) cmd_start "$dir" ;;
  stop) cmd_stop "$dir" ;;
  migrate) cmd_migrate "$dir" ;;
  up) cmd_init "$dir" "${1:-}"; cmd_start "$dir"; cmd_migrate "$dir" ;;
  status) is_running "$dir" ;;
  conninfo) conninfo "$dir" "${1:-}" ;;
  psql) psql_su "$dir" "$DB_NAME" "$@" ;;
  destroy)
    cmd_stop "$dir"
    [ ! -e "$dir" ] || [ -f "$dir/PG_VERSION" ] || die "$dir is not a cluster; not deleting it"
    rm -rf -- "$dir" ;;
  *) usage ;;
esac
