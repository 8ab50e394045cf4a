# Sourced by the benchmarks that need the local backend service:
# start_backend starts a throwaway one (cluster and gateway on a free loopback
# port, data in a fresh scratch folder) and waits until it answers; on exit
# it is stopped and its folder removed. Sets data, port, url and serve (the
# pid of backend/serve.sh). QUILLET_* settings in the caller's environment
# (or given before the call) reach the gateway.
start_backend() {
  data=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
  port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  url=http://127.0.0.1:$port
  "$root/backend/serve.sh" --data "$data" --port "$port" --fast >"$data/serve.log" 2>&1 &
  serve=$!
  trap stop_backend EXIT
  for _ in $(seq 1 300); do
    curl -sf "$url/health" >/dev/null 2>&1 && return 0
    kill -0 "$serve" 2>/dev/null || break
    sleep 0.1
  done
  cat "$data/serve.log" >&2
  echo "bench: the backend did not come up at $url" >&2
  exit 1
}

stop_backend() {
  kill -TERM "$serve" 2>/dev/null || true
  wait "$serve" 2>/dev/null || true
  rm -rf "$data"
  # serve.sh may keep the cluster outside the data folder when run as root.
  rm -rf "/var/lib/quillet-backend/$(printf '%s' "$data" | sha256sum | cut -c1-16)"
}
