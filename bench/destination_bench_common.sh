# Sourced by the destination upload benches (bench/*_upload.sh), from the repository root after
# they set $build.
#   build_destination_bench NAME   a release build of the agent's destinations library in $build,
#                                  and bench/NAME.cpp linked against it as $build/NAME
#   bench_workspace NAME           $work, a fresh scratch folder; on exit the process in $pid (when
#                                  set) is stopped and $work removed
#   wait_for LOG COMMAND...        runs COMMAND every 0.1 s until it succeeds; after 10 s prints LOG
#                                  and exits
#   start_standin PROVIDER ROOT TOKEN
#                                  the provider stand-in (tests/providers) with its files in ROOT,
#                                  accepting TOKEN; its PID in $pid, its ports in $work/ports
build_destination_bench() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
  ninja -C "$build" dorvex_destinations >/dev/null
  lib="$build/src"
  c++ -std=c++20 -O2 -Isrc $(pkg-config --cflags libcurl) "bench/$1.cpp" \
    "$lib/destinations/libdorvex_destinations.a" "$lib/service/libdorvex_service.a" "$lib/config/libdorvex_config.a" \
    "$lib/store/libdorvex_store.a" "$lib/util/libdorvex_util.a" "$lib/log/libdorvex_log.a" "$lib/core/libdorvex_core.a" \
    $(pkg-config --libs sqlite3 pugixml) -lcrypto -ldl -o "$build/$1"
}

bench_workspace() {
  work=$(mktemp -d "/tmp/dorvex-$1-bench-XXXXXX")
  pid=
  trap bench_workspace_cleanup EXIT
}

bench_workspace_cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}

wait_for() {
  log=$1
  shift
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { cat "$log"; exit 1; }
    sleep 0.1
  done
}

start_standin() {
  python3 tests/providers/provider_standin.py --provider "$1" --root "$2" --token "$3" \
    --port-file "$work/ports" >"$work/standin.log" 2>&1 &
  pid=$!
  wait_for "$work/standin.log" test -s "$work/ports"
}
