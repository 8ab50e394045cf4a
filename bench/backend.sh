# Sourced by the benchmarks that need the local backend service:
# start_backend starts a throwaway one (cluster and gateway on a free loopback
# port, data in a fresh scratch folder) and waits until it answers; on exit
# it is stopped and its folder removed. Sets data, port, url and serve (the
# pid of backend/serve.sh). QUILLET_* settings in the caller's environment
# (or given before the call) reach the gateway.
#
# signup EMAIL signs up with the password "bench-password" (confirmation off,
# so the answer is a session; $key is the publishable key) and field JSON
# PATH reads a dotted path of such an answer.
#
# start_gateway BINARY then starts one more gateway, another build for
# instance, on the same database with the same secret; it sets gateway_url
# and is stopped with the rest.
# use_gateway BUILD (test or release) exports QUILLET_GATEWAY, the caller's
# or that build's, and sets key, the publishable key.
extra_gateways=()

use_gateway() {
  export QUILLET_GATEWAY=${QUILLET_GATEWAY:-$root/build/$1/backend/gateway/quillet-gateway}
  [ -x "$QUILLET_GATEWAY" ] || { echo "bench: no gateway at $QUILLET_GATEWAY (make build-$1)" >&2; exit 1; }
  . "$root/backend/local-service.sh"
  key=$(local_service publishableKey)
}

free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# Waits until $1/health answers while process $2 lives; $3 is its log.
wait_healthy() {
  for _ in $(seq 1 300); do
    curl -sf "$1/health" >/dev/null 2>&1 && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  cat "$3" >&2
  echo "bench: the backend did not come up at $1" >&2
  exit 1
}

start_backend() {
  data=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
  port=$(free_port)
  url=http://127.0.0.1:$port
  "$root/backend/serve.sh" --data "$data" --port "$port" --fast >"$data/serve.log" 2>&1 &
  serve=$!
  trap stop_backend EXIT
  wait_healthy "$url" "$serve" "$data/serve.log"
}

start_gateway() {
  local binary=$1 cluster="$root/backend/scripts/cluster.sh" log
  [ -x "$binary" ] || { echo "bench: no gateway at $binary" >&2; exit 1; }
  gateway_url=http://127.0.0.1:$(free_port)
  log="$data/gateway-${#extra_gateways[@]}.log"
  QUILLET_DATA="$data" QUILLET_JWT_SECRET_FILE="$data/jwt-secret" \
    QUILLET_DB_REST="$("$cluster" conninfo "$data/pg" authenticator)" \
    QUILLET_DB_AUTH="$("$cluster" conninfo "$data/pg" auth_admin)" \
    "$binary" --host 127.0.0.1 --port "${gateway_url##*:}" >"$log" 2>&1 &
  extra_gateways+=("$!")
  wait_healthy "$gateway_url" "$!" "$log"
}

stop_backend() {
  if [ ${#extra_gateways[@]} -gt 0 ]; then
    kill -TERM "${extra_gateways[@]}" 2>/dev/null || true
    wait "${extra_gateways[@]}" 2>/dev/null || true
  fi
  kill -TERM "$serve" 2>/dev/null || true
  wait "$serve" 2>/dev/null || true
  rm -rf "$data"
  # serve.sh may keep the cluster outside the data folder when run as root.
  rm -rf "/var/lib/quillet-backend/$(printf '%s' "$data" | sha256sum | cut -c1-16)"
}

signup() {
  curl -sf "$url/auth/v1/signup" -H "apikey: $key" -H 'content-type: application/json' \
    -d "{\"email\":\"$1\",\"password\":\"bench-password\"}"
}

field() {
  node -e 'const s=JSON.parse(process.argv[1]); console.log(process.argv[2].split(".").reduce((o,k)=>o[k],s))' "$1" "$2"
}
