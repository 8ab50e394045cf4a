# Sourced: local_service NAME prints a setting of the local service (both
# servers on 127.0.0.1) from local-service.json beside this file, one setting
# a line; the front end, the gateway's defaults and the scripts all read it.
local_service() {
  local file value
  file="$(dirname "${BASH_SOURCE[0]}")/local-service.json"
  value=$(sed -n "s/^ *\"$1\": *\"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\} *\$/\1/p" "$file")
  [ -n "$value" ] || { echo "no setting $1 in $file" >&2; return 1; }
  printf '%s\n' "$value"
}
