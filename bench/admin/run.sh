#!/usr/bin/env bash
# Times the administration figures on a large service: 100,000 accounts with
# device reports and 1,000,000 error reports, in a throwaway cluster.
#
#   bench/admin/run.sh [USERS] [ERRORS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cluster=$here/../../backend/scripts/cluster.sh
users=${1:-100000}
errors=${2:-1000000}
dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench-admin.XXXXXX")
chmod 0755 "$dir"
trap '"$cluster" destroy "$dir/db" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
"$cluster" up "$dir/db" --fast 2>/dev/null

"$cluster" psql "$dir/db" -q -v users="$users" -v errors="$errors" <<'SQL' >/dev/null
insert into auth.users (email, encrypted_password, email_confirmed_at, created_at, last_sign_in_at)
select 'user' || i || '@example.com', 'x', case when i % 10 <> 0 then now() end,
       now() - (i % 400) * interval '1 day', now() - (i % 60) * interval '1 day'
  from generate_series(1, :users) i;
insert into private.platform_admins (user_id) select id from auth.users where email = 'user1@example.com';
insert into private.device_reports (user_id, platform, app_version, last_seen)
select id, (array['web','windows','linux','macos','android','ios'])[1 + (abs(hashtext(id::text)) % 6)], '1.0.0',
       now() - (abs(hashtext(email)) % 90) * interval '1 day'
  from auth.users;
insert into private.error_reports (user_id, message, platform, app_version, created_at)
select null, 'boom ' || i, 'web', '1.0.0', now() - (i % 5000) * interval '1 minute' from generate_series(1, :errors) i;
analyze;
SQL

admin=$("$cluster" psql "$dir/db" -At -c "select user_id from private.platform_admins limit 1")
time_call() {
  "$cluster" psql "$dir/db" -At <<SQL | awk '/^Time:/ {t=$2} END {printf "%.1f ms\n", t}'
\\timing on
select set_config('request.jwt.claims', json_build_object('sub', '$admin', 'role', 'authenticated')::text, false);
set role authenticated;
$1
SQL
}
echo "users $users, error reports $errors"
for i in 1 2 3; do printf 'admin_overview  %s\n' "$(time_call 'select length(admin_overview()::text);')"; done
for i in 1 2 3; do printf 'admin_users     %s\n' "$(time_call 'select count(*) from admin_users();')"; done
for i in 1 2 3; do printf 'admin_errors    %s\n' "$(time_call 'select count(*) from admin_errors(200);')"; done
