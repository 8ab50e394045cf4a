#!/usr/bin/env bash
# Runs the local backend service: one command for a private PostgreSQL
# cluster and the gateway in front of it.
#
#   backend/serve.sh --data DIR [--port N] [--fast] [--web DIST [--web-port N]]
#
# DIR keeps everything of this instance: the cluster (DIR/pg), the token
# signing secret (DIR/jwt-secret, made at first start, mode 0600), the web
# push signing key (DIR/push-key.pem, made by the push sender at its first
# start, mode 0600) and the mailbox of outgoing mail (DIR/mailbox). First use
# creates the cluster; every start applies pending migrations. The gateway
# listens on 127.0.0.1:N (default: backendPort in local-service.json). --fast
# makes a throwaway cluster for tests: no fsync and no synchronous_commit, so a
# crash of a database process loses writes it had already acknowledged. Never
# use it for data you keep.
#
# --web DIST also serves the built front end in DIST as the web edition on
# 127.0.0.1:N (--web-port, default: webEditionPort there), the site address
# that mail links and the app's "Forgot password?" point at; QUILLET_SITE_URL
# defaults to it.
# DIR/downloads is served below /downloads/ there as the download server the
# app checks for updates ("latest.json"). The web server binary is
# $QUILLET_SITE, else the release or test build.
#
# The gateway binary is $QUILLET_GATEWAY, else the release or test build.
# The push sender, which sends due reminders to subscribed browsers, is
# $QUILLET_PUSH_SENDER, else the one built beside the gateway; without one the
# service runs and offers no web push. Settings of both can be given as
# QUILLET_* variables (see backend/gateway/config.h and backend/push/main.cpp),
# e.g. QUILLET_EMAIL_CONFIRMATION=off for local development without reading
# the mailbox.
#
# Stops the gateway and then the cluster on SIGINT/SIGTERM or when the gateway
# exits.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

. "$here/local-service.sh"
data= port=$(local_service backendPort) fast= web= web_port=$(local_service webEditionPort)
while [ $# -gt 0 ]; do
  case "$1" in
    --data) data=${2:?--data needs a folder}; shift 2 ;;
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --fast) fast=--fast; shift ;;
    --web) web=${2:?--web needs the built front end folder}; shift 2 ;;
    --web-port) web_port=${2:?--web-port needs a number}; shift 2 ;;
    -h|--help) sed -n '2,/^set /{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "serve.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
[ -n "$data" ] || { echo "serve.sh: --data DIR is required" >&2; exit 2; }
[[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
  { echo "serve.sh: --port must be a number from 1 to 65535" >&2; exit 2; }
[[ "$web_port" =~ ^[0-9]+$ ]] && [ "$web_port" -ge 1 ] && [ "$web_port" -le 65535 ] ||
  { echo "serve.sh: --web-port must be a number from 1 to 65535" >&2; exit 2; }
if [ -n "$web" ]; then
  [ -f "$web/index.html" ] || { echo "serve.sh: no index.html in $web (build the front end with npm run build)" >&2; exit 1; }
  site=${QUILLET_SITE:-}
  if [ -z "$site" ]; then
    for candidate in "$root/build/release/backend/site/quillet-site" "$root/build/test/backend/site/quillet-site"; do
      if [ -x "$candidate" ]; then site=$candidate; break; fi
    done
  fi
  case "$site" in /*) ;; ?*) site="$PWD/$site" ;; esac
  [ -n "$site" ] && [ -x "$site" ] ||
    { echo "serve.sh: no web edition server binary (build it with make build-release, or set QUILLET_SITE)" >&2; exit 1; }
  export QUILLET_SITE_URL="${QUILLET_SITE_URL:-http://127.0.0.1:$web_port}"
fi

gateway=${QUILLET_GATEWAY:-}
if [ -z "$gateway" ]; then
  for candidate in "$root/build/release/backend/gateway/quillet-gateway" "$root/build/test/backend/gateway/quillet-gateway"; do
    if [ -x "$candidate" ]; then gateway=$candidate; break; fi
  done
fi
case "$gateway" in /*) ;; ?*) gateway="$PWD/$gateway" ;; esac
[ -n "$gateway" ] && [ -x "$gateway" ] ||
  { echo "serve.sh: no gateway binary (build it with make build-release, or set QUILLET_GATEWAY)" >&2; exit 1; }

mkdir -p "$data"
data=$(cd "$data" && pwd)
# Traversable (not listable) for the cluster's OS user; the secret and the
# mailbox inside are closed on their own.
chmod 0711 "$data"
cluster="$root/backend/scripts/cluster.sh"

# The cluster runs as an unprivileged OS user, which must be able to reach its
# folder. Under root with a data folder in a closed home (e.g. /root), keep
# the cluster in a folder of its own under /var/lib and note where.
pgdir="$data/pg"
if [ "$(id -u)" -eq 0 ] && ! runuser -u "${QUILLET_PG_USER:-postgres}" -- test -x "$data" 2>/dev/null; then
  pgdir="/var/lib/quillet-backend/$(printf '%s' "$data" | sha256sum | cut -c1-16)/pg"
  mkdir -p "$(dirname "$pgdir")"
  chmod 0711 /var/lib/quillet-backend "$(dirname "$pgdir")"
  [ -e "$data/pg" ] || ln -s "$pgdir" "$data/pg"
  echo "serve.sh: the database of $data lives in $pgdir" >&2
fi

"$cluster" up "$pgdir" $fast

secret="$data/jwt-secret"
if [ ! -s "$secret" ]; then
  (umask 077 && od -An -tx1 -N48 /dev/urandom | tr -d ' \n' >"$secret.tmp" && mv "$secret.tmp" "$secret")
fi
chmod 0600 "$secret"

export QUILLET_DATA="$data"
export QUILLET_JWT_SECRET_FILE="$secret"
export QUILLET_DB_REST="$("$cluster" conninfo "$pgdir" authenticator)"
export QUILLET_DB_AUTH="$("$cluster" conninfo "$pgdir" auth_admin)"

"$gateway" --host 127.0.0.1 --port "$port" &
gw=$!
pids=("$gw")
if [ -n "$web" ]; then
  mkdir -p "$data/downloads"
  "$site" --root "$web" --downloads "$data/downloads" --backend "${QUILLET_PUBLIC_URL:-http://127.0.0.1:$port}" \
    --host 127.0.0.1 --port "$web_port" &
  pids+=("$!")
fi
sender=${QUILLET_PUSH_SENDER:-$(dirname "$gateway")/../push/quillet-push-sender}
if [ -x "$sender" ]; then
  QUILLET_DB_PUSH="$("$cluster" conninfo "$pgdir" push_sender)" QUILLET_PUSH_KEY_FILE="$data/push-key.pem" "$sender" &
  pids+=("$!")
else
  echo "serve.sh: no push sender at $sender; reminders are not pushed to browsers" >&2
fi
stop_all() {
  kill -TERM "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  "$cluster" stop "$pgdir" || true
}
stop() {
  trap - INT TERM HUP
  stop_all
  exit 0
}
# A hang-up (the terminal closed) too: PostgreSQL would only reload on it.
trap stop INT TERM HUP
# Either server ending (e.g. its port taken) ends the whole service.
status=0
wait -n "${pids[@]}" || status=$?
trap - INT TERM HUP
stop_all
exit $status
