#!/usr/bin/env bash
# pg-server.sh - a PostgreSQL 15 server of its own for a test or a measurement: a cluster in a
# fresh folder, listening only on a Unix socket in that folder (no TCP port, so servers of
# several tests never meet). PostgreSQL refuses to run as root: run as root, the server runs as
# the unprivileged system user czpgtest, made when missing.
#
#   pg-server.sh init DIR [TEMPLATE]   make DIR (it must not exist), a cluster in it, start it;
#                                      prints the connection URI of the database "postgres".
#                                      TEMPLATE: a folder that caches a fresh cluster (made on
#                                      first use), copied instead of running initdb each time.
#   pg-server.sh stop DIR              fast shutdown (sessions ended, data kept)
#   pg-server.sh start DIR             start the stopped cluster again
#   pg-server.sh remove DIR            stop it when it runs and remove DIR (only a DIR made by
#                                      init, which holds its mark)
# Settings (environment): CZ_PG_BIN (default /usr/lib/postgresql/15/bin), CZ_PG_FSYNC=on|off
# (default on; the tests turn it off, the measurements keep it on).
set -euo pipefail

bin=${CZ_PG_BIN:-/usr/lib/postgresql/15/bin}
run_user=czpgtest
mark=.corvane-pg-server

# as_server_user COMMAND...: runs a command as the server's user.
as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$run_user" -- "$@"
  else
    "$@"
  fi
}

ensure_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  getent passwd "$run_user" >/dev/null && return 0
  # Two tests may get here at once; the loser's useradd fails and finds the user made.
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin "$run_user" 2>/dev/null || getent passwd "$run_user" >/dev/null
}

server_options() {
  local dir=$1
  echo "-c listen_addresses= -c unix_socket_directories=$dir -c fsync=${CZ_PG_FSYNC:-on}" \
    "-c max_connections=200 -c shared_buffers=32MB"
}

start_server() {
  local dir=$1
  as_server_user "$bin/pg_ctl" -D "$dir/data" -o "$(server_options "$dir")" -l "$dir/server.log" \
    -w -t 60 start >/dev/null || {
    cat "$dir/server.log" >&2
    echo "pg-server.sh: PostgreSQL did not start in $dir" >&2
    exit 1
  }
}

fresh_cluster() {
  local data=$1
  as_server_user "$bin/initdb" --no-sync --auth=trust --encoding=UTF8 --locale=C \
    --username=postgres -D "$data" >/dev/null
}

command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || {
  sed -n '7,15s/^# \{0,1\}//p' "$0" >&2
  exit 64
}
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
# A Unix socket path holds at most 107 bytes.
[ ${#dir} -le 80 ] || { echo "pg-server.sh: $dir is too long for a socket path" >&2; exit 64; }

case $command in
  init)
    [ -e "$dir" ] && { echo "pg-server.sh: $dir exists already" >&2; exit 1; }
    [ -x "$bin/initdb" ] || { echo "pg-server.sh: no PostgreSQL in $bin" >&2; exit 1; }
    ensure_user
    mkdir -m 700 "$dir"
    touch "$dir/$mark"
    [ "$(id -u)" -eq 0 ] && chown "$run_user:" "$dir"
    template=${3:-}
    if [ -n "$template" ]; then
      # One cluster is made once under a lock; every server copies it (much faster than initdb).
      mkdir -p "$(dirname "$template")"
      (
        flock 9
        if [ ! -f "$template/PG_VERSION" ]; then
          rm -rf "$template.new"
          mkdir -m 700 "$template.new"
          [ "$(id -u)" -eq 0 ] && chown "$run_user:" "$template.new"
          fresh_cluster "$template.new/data"
          mv "$template.new/data" "$template"
          rmdir "$template.new"
        fi
      ) 9>"$template.lock"
      cp -a "$template" "$dir/data"
    else
      fresh_cluster "$dir/data"
    fi
    start_server "$dir"
    echo "postgresql://postgres@/postgres?host=$dir"
    ;;
  stop)
    as_server_user "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
    ;;
  start)
    start_server "$dir"
    ;;
  remove)
    [ -e "$dir" ] || exit 0
    [ -f "$dir/$mark" ] || { echo "pg-server.sh: $dir was not made by pg-server.sh" >&2; exit 1; }
    if [ -f "$dir/data/postmaster.pid" ]; then
      as_server_user "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "pg-server.sh: unknown command $command" >&2
    exit 64
    ;;
esac
