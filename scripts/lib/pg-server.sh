#!/usr/bin/env bash
# pg-server.sh - a PostgreSQL 15 server of its own for a test or a measurement: a cluster in a
# fresh folder, listening only on a Unix socket in that folder (no TCP port, so servers of
# several tests never meet). PostgreSQL refuses to run as root: run as root, the server runs as
# the unprivileged system user czpgtest, made when missing. That user reaches nothing but the
# server's own folder and PostgreSQL's programs, so a server's folder never lies in a checkout.
#
#   pg-server.sh init DIR [TEMPLATE]   make DIR (it must not exist), a cluster in it, start it;
#                                      prints the connection URI of the database "postgres".
#                                      TEMPLATE: a folder that caches a fresh cluster (made on
#                                      first use), copied instead of running initdb each time.
#   pg-server.sh stop DIR              fast shutdown (sessions ended, data kept)
#   pg-server.sh start DIR             start the stopped cluster again
#   pg-server.sh remove DIR            stop it when it runs and remove DIR (only a DIR made by
#                                      init, which holds its mark)
#   pg-server.sh area-make FILE        make the folder of one test run's servers under the
#                                      system's temporary folder (TMPDIR, default /tmp), owned by
#                                      the server's user, mode 0700; check that the user can work
#                                      in it; write its path into FILE and print it. An area that
#                                      FILE still names from an earlier run is removed first.
#   pg-server.sh area-remove FILE      stop every server in the area FILE names, remove the area
#                                      (only one made by area-make, which holds its mark) and FILE
#   pg-server.sh check                 make and remove a scratch area: says plainly, and fails,
#                                      when the server's user cannot reach what a server needs
# Settings (environment): CZ_PG_BIN (default /usr/lib/postgresql/15/bin), CZ_PG_FSYNC=on|off
# (default on; the tests turn it off, the measurements keep it on).
set -euo pipefail

bin=${CZ_PG_BIN:-/usr/lib/postgresql/15/bin}
run_user=czpgtest
mark=.corvane-pg-server
area_mark=.corvane-pg-area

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

# stop_if_running DIR: an immediate stop of the server of DIR when it runs.
stop_if_running() {
  local dir=$1
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_server_user "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
  fi
}

# blocked_step PATH: the first folder on the way to PATH that the server's user cannot enter
# (nothing when there is none).
blocked_step() {
  local path=$1 step=""
  local IFS=/
  for part in $path; do
    [ -n "$part" ] || continue
    step="$step/$part"
    as_server_user test -x "$step" || { echo "$step"; return; }
  done
}

# usable_area AREA: true when the server's user can make files in AREA and run PostgreSQL's
# programs; else says what stands in the way.
usable_area() {
  local area=$1 blocked
  if ! as_server_user test -x "$bin/initdb" -a -x "$bin/postgres"; then
    echo "pg-server.sh: the test servers' user $run_user cannot run PostgreSQL's programs in $bin" >&2
    return 1
  fi
  if ! as_server_user sh -c 'touch "$1/.probe" && rm "$1/.probe"' sh "$area" 2>/dev/null; then
    blocked=$(blocked_step "$area")
    if [ -n "$blocked" ]; then
      echo "pg-server.sh: the test servers run as $run_user, who cannot enter $blocked" \
        "(mode $(stat -c %a "$blocked"), owner $(stat -c %U "$blocked")); set TMPDIR to a folder" \
        "that $run_user can pass through" >&2
    else
      echo "pg-server.sh: the test servers' user $run_user cannot write in $area" >&2
    fi
    return 1
  fi
}

# make_area: a new area under the system's temporary folder, checked; prints its path.
make_area() {
  local base=${TMPDIR:-/tmp} area
  [ -d "$base" ] || { echo "pg-server.sh: no temporary folder $base" >&2; return 1; }
  ensure_user
  area=$(mktemp -d "$base/corvane-pg.XXXXXX")
  touch "$area/$area_mark"
  [ "$(id -u)" -eq 0 ] && chown "$run_user:" "$area"
  if ! usable_area "$area"; then
    remove_area "$area"
    return 1
  fi
  echo "$area"
}

# remove_area AREA: stops the servers in AREA and removes it; only an area made by make_area.
remove_area() {
  local area=$1 server
  [ -e "$area" ] || return 0
  [ -f "$area/$area_mark" ] || {
    echo "pg-server.sh: $area was not made by pg-server.sh area-make" >&2
    return 1
  }
  for server in "$area"/*/; do
    [ -f "$server$mark" ] && stop_if_running "${server%/}"
  done
  rm -rf "$area"
}

command=${1:-}
dir=${2:-}
[ -n "$command" ] && { [ -n "$dir" ] || [ "$command" = check ]; } || {
  sed -n '8,26s/^# \{0,1\}//p' "$0" >&2
  exit 64
}
case $command in
  area-make)
    [ -x "$bin/initdb" ] || { echo "pg-server.sh: no PostgreSQL in $bin" >&2; exit 1; }
    if [ -f "$dir" ]; then
      old=$(cat "$dir")
      [ -z "$old" ] || remove_area "$old"
    fi
    area=$(make_area) || exit 1
    echo "$area" >"$dir"
    echo "$area"
    exit 0
    ;;
  area-remove)
    [ -f "$dir" ] || exit 0
    area=$(cat "$dir")
    [ -z "$area" ] || remove_area "$area" || exit 1
    rm -f "$dir"
    exit 0
    ;;
  check)
    [ -x "$bin/initdb" ] || { echo "pg-server.sh: no PostgreSQL in $bin" >&2; exit 1; }
    area=$(make_area) || exit 1
    remove_area "$area"
    exit 0
    ;;
esac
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
    stop_if_running "$dir"
    rm -rf "$dir"
    ;;
  *)
    echo "pg-server.sh: unknown command $command" >&2
    exit 64
    ;;
esac
