# local-service.sh - sourced by scripts/demo.sh and the load scripts: the release build, and a
# corvane-zoned on 127.0.0.1 with a CA and a certificate made for the occasion.
#
# After `local_service_setup NAME`: $work is a private temporary folder (removed on exit, the
# service stopped first), $service_host the study's service host as the build names it.
# `start_local_service LOG ARGS...` starts `corvane-zoned serve` with the certificate, a port
# chosen by the system (written to $work/port, or to $port_file when set; $port after the start,
# $zoned_pid its process) and ARGS, and waits until it listens. Several may run at once.
# `stop_service` stops every one started with SIGTERM and waits for them.

# release_build TARGET...: builds the targets with the release preset, or in CZ_BUILD_DIR, with
# CZ_JOBS parallel jobs (the machine's cores by default); sets $build.
release_build() {
  local jobs=${CZ_JOBS:-$(nproc)}
  [[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "CZ_JOBS: '$jobs' is not a number of jobs" >&2; exit 1; }
  if [ -n "${CZ_BUILD_DIR:-}" ]; then
    build=$CZ_BUILD_DIR
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  else
    build=build/release
    cmake --preset release >/dev/null
  fi
  cmake --build "$build" -j "$jobs" --target "$@"
}

# load_test_build: the load scripts' binaries (corvane-zoned, corvane-crowd-load): those of the
# build folder CZ_LOAD_BUILT when it is set, built by nobody here, else the release build of them
# after installing what is missing; sets $build.
load_test_build() {
  if [ -n "${CZ_LOAD_BUILT:-}" ]; then
    build=$CZ_LOAD_BUILT
  else
    scripts/install-deps.sh
    release_build corvane-zoned corvane-crowd-load >/dev/null
  fi
}

# local_service_setup CA_NAME: the work folder, the exit trap, the CA and the service's
# certificate ($work/ca.pem, $work/service.pem, $work/service.key).
local_service_setup() {
  service_host=$(sed -n 's|^CZ_SERVICE_BASE_URL:[A-Z]*=https://\([^/:]*\).*|\1|p' \
    "$build/CMakeCache.txt")
  work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-service.XXXXXX")
  chmod 700 "$work"
  zoned_pids=()
  # $work is the folder mktemp just made; nothing else is removed.
  trap 'stop_service; [ -d "$work" ] && rm -rf -- "$work"' EXIT
  trap 'exit 130' INT TERM

  local newkey=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  ssl req -x509 -new "${newkey[@]}" -days 2 -subj "/CN=$1" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/ca.key" -out "$work/ca.pem"
  ssl req -new "${newkey[@]}" -subj "/CN=$service_host" -keyout "$work/service.key" \
    -out "$work/service.csr"
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:$service_host" >"$work/service.ext"
  ssl x509 -req -in "$work/service.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial 1 \
    -days 2 -extfile "$work/service.ext" -out "$work/service.pem"
}

ssl() { openssl "$@" >>"$work/openssl.log" 2>&1; }

# start_local_service LOG ARGS...: corvane-zoned ($zoned) serving with the certificate.
start_local_service() {
  local log=$1 file=${port_file:-$work/port}
  shift
  # The port file of a service stopped earlier is gone (the service removes it); one left over
  # would be read before the new service writes its own.
  [ -e "$file" ] && { echo "$file is still there: is a service using it?" >&2; exit 1; }
  "$zoned" serve --cert "$work/service.pem" --key "$work/service.key" \
    --listen 127.0.0.1:0 --port-file "$file" "$@" 2>>"$log" &
  zoned_pid=$!
  zoned_pids+=("$zoned_pid")
  for _ in $(seq 100); do
    [ -s "$file" ] && break
    kill -0 "$zoned_pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$file" ] || { echo "corvane-zoned did not start listening" >&2; exit 1; }
  port=$(cat "$file")
}

stop_service() {
  local pid
  for pid in "${zoned_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  zoned_pids=()
  zoned_pid=
}
