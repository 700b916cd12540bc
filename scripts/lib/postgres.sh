# shellcheck shell=bash
# A PostgreSQL server of its own for tests and benchmarks: a fresh cluster
# from Debian's server package in a directory, run by an unprivileged user
# (the package's "postgres" user, or "nobody", when run as root), reached
# only through a unix socket in that directory, which only that user and root
# may enter. Durability is traded for speed (no fsync): it is thrown away
# after the run. Source it from bash:
#
#   . scripts/lib/postgres.sh
#   postgres_start DIR     # prints the server's postgresql:// URL
#   postgres_stop DIR      # stops the server and removes DIR
#   use_test_postgres      # a server in a new temporary directory, its URL
#                          # exported as GATEPASS_TEST_POSTGRES, stopped when
#                          # the shell exits, by a failure or a signal too
#
# The URL names the database "gatepass", owned by the superuser "gatepass".
# A test that needs a database of its own makes a schema or a database there.

# The newest server Debian's packages installed.
postgres_bin() {
  local dirs=(/usr/lib/postgresql/*/bin)
  [ -x "${dirs[-1]}/postgres" ] || {
    echo "postgres.sh: no PostgreSQL server in /usr/lib/postgresql (scripts/install-deps installs it)" >&2
    return 1
  }
  printf '%s\n' "${dirs[@]}" | sort -V | tail -n 1
}

# Runs a command as the user the server runs as (root itself never does).
postgres_as() {
  local user=$1
  shift
  if [ "$user" = "$(id -un)" ]; then
    (cd / && "$@")
  else
    (cd / && runuser -u "$user" -- "$@")
  fi
}

# postgres_start DIR: DIR must not exist or be empty; it holds the cluster
# (data/), the server's log (server.log) and its socket.
postgres_start() (
  set -euo pipefail
  dir=$1
  bin=$(postgres_bin)
  user=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    user=nobody
    id -u postgres >/dev/null 2>&1 && user=postgres
  fi
  mkdir -p -m 700 "$dir"
  dir=$(cd "$dir" && pwd)
  [ -z "$(ls -A "$dir")" ] || { echo "postgres.sh: $dir is not empty" >&2; exit 1; }
  # A unix socket's path holds at most 107 bytes.
  [ ${#dir} -le 80 ] || { echo "postgres.sh: $dir is too long a path for a socket" >&2; exit 1; }
  [ "$user" = "$(id -un)" ] || chown "$user" "$dir"
  postgres_as "$user" test -w "$dir" || {
    echo "postgres.sh: the server's user $user cannot reach $dir" >&2
    exit 1
  }
  postgres_as "$user" "$bin/initdb" -D "$dir/data" -U gatepass -A trust -E UTF8 --no-locale \
    --no-sync >"$dir/initdb.log" 2>&1 || {
    echo "postgres.sh: initdb failed:" >&2
    tail -n 20 "$dir/initdb.log" >&2
    exit 1
  }
  postgres_as "$user" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -k '$dir' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    start >/dev/null || {
    echo "postgres.sh: the server did not start:" >&2
    tail -n 20 "$dir/server.log" >&2
    exit 1
  }
  postgres_as "$user" "$bin/createdb" -h "$dir" -U gatepass gatepass || exit 1
  printf 'postgresql://gatepass@/gatepass?host=%s\n' "$dir"
)

# postgres_stop DIR: stops the server in DIR, if one runs, and removes DIR.
postgres_stop() {
  local dir=$1 bin user
  [ -d "$dir" ] || return 0
  if [ -f "$dir/data/postmaster.pid" ] && bin=$(postgres_bin); then
    user=$(stat -c %U "$dir/data")
    postgres_as "$user" "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
      postgres_as "$user" "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null 2>&1 ||
      echo "postgres.sh: the server in $dir did not stop" >&2
  fi
  rm -rf "$dir"
}

use_test_postgres() {
  gatepass_postgres_dir=$(mktemp -d "${TMPDIR:-/tmp}/gatepass-postgres.XXXXXX")
  trap 'postgres_stop "$gatepass_postgres_dir"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  GATEPASS_TEST_POSTGRES=$(postgres_start "$gatepass_postgres_dir") || return 1
  export GATEPASS_TEST_POSTGRES
}
