#!/usr/bin/env bash
# Marks or unmarks an account as a platform administrator (the admin dashboard).
#
#   platform-admin.sh DIR add EMAIL
#   platform-admin.sh DIR remove EMAIL
#   platform-admin.sh DIR list
#
# DIR is the database cluster's data folder (see cluster.sh); it must be running.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2; }

[ $# -ge 2 ] || usage
dir=$1 action=$2 email=${3:-}
sql() { "$here/cluster.sh" psql "$dir" -q -At -v email="$email" "$@"; }

case "$action" in
  add|remove)
    [ -n "$email" ] || usage
    id=$(sql <<<"select id from auth.users where lower(email) = lower(btrim(:'email'))")
    [ -n "$id" ] || { echo "platform-admin.sh: no account with the address $email" >&2; exit 1; }
    if [ "$action" = add ]; then
      sql <<<"insert into private.platform_admins (user_id) values ('$id') on conflict do nothing"
      echo "$email is now a platform administrator"
    else
      sql <<<"delete from private.platform_admins where user_id = '$id'"
      echo "$email is no longer a platform administrator"
    fi ;;
  list)
    sql <<<"select u.email from private.platform_admins a join auth.users u on u.id = a.user_id order by u.email" ;;
  *) usage ;;
esac
