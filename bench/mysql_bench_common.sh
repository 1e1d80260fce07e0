# Sourced by the MySQL benches (bench/mysql_*.sh), which set $build and $work first.
#   build_bench_tool SOURCE NAME   a release build of the agent's DBMS library in $build, and SOURCE
#                                  linked against it as $build/NAME (builds wait for DORVEX_BUILD_LOCK
#                                  when the machine shares one)
#   start_bench_mariadb ARGS...    a private MariaDB with its data in $work/data on a free loopback
#                                  port ($port), started with ARGS; its PID in $server_pid
#   bench_cleanup                  stops that server and removes $work (for trap ... EXIT)
#   note_run                       after one side-by-side run whose /usr/bin/time -f "%e %M" outputs
#                                  are $work/t.hand and $work/t.agent: prints it and keeps the best
#                                  times and the agent's largest peak; counts the runs in $runs_done
#   report_best                    prints the best of the runs and their ratio; fails over budget 1.1
locked() { if [ -n "${DORVEX_BUILD_LOCK:-}" ]; then flock "$DORVEX_BUILD_LOCK" "$@"; else "$@"; fi; }

build_bench_tool() {
  locked cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
  if ! locked ninja -C "$build" dorvex_dbms >"$build/ninja.log" 2>&1; then cat "$build/ninja.log"; exit 1; fi
  libs=""
  for lib in dbms native service store config platform util log core; do libs="$libs $build/src/$lib/libdorvex_$lib.a"; done
  locked c++ -std=c++20 -O2 -Isrc "$1" $libs $build/src/util/libdorvex_util.a \
    $(pkg-config --libs libssh2 sqlite3 pugixml) -lcrypto -ldl -o "$build/$2"
}

server_pid=""
start_bench_mariadb() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/tmp"
  mariadb-install-db --no-defaults --datadir="$work/data" --user=root --auth-root-authentication-method=normal \
    --tmpdir="$work/tmp" >/dev/null
  mariadbd --no-defaults --datadir="$work/data" --user=root --port="$port" --bind-address=127.0.0.1 \
    --socket="$work/s.sock" --tmpdir="$work/tmp" --skip-name-resolve "$@" >"$work/server.log" 2>&1 &
  server_pid=$!
  tries=0
  until mysqladmin --no-defaults --socket="$work/s.sock" -uroot ping >/dev/null 2>&1; do
    tries=$((tries + 1)); [ $tries -gt 600 ] && { cat "$work/server.log"; exit 1; }; sleep 0.1
  done
}

bench_cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}

best_hand=999999 best_agent=999999 peak=0 runs_done=0
note_run() {
  set -- $(cat "$work/t.hand"); hand_s=$1
  set -- $(cat "$work/t.agent"); agent_s=$1; agent_kib=$2
  echo "run $((runs_done + 1)): by hand ${hand_s} s, agent ${agent_s} s (peak RSS $((agent_kib / 1024)) MiB)"
  awk "BEGIN { exit !($hand_s < $best_hand) }" && best_hand=$hand_s
  awk "BEGIN { exit !($agent_s < $best_agent) }" && best_agent=$agent_s
  [ "$agent_kib" -gt "$peak" ] && peak=$agent_kib
  runs_done=$((runs_done + 1))
}

report_best() {
  ratio=$(awk "BEGIN { printf \"%.2f\", $best_agent / $best_hand }")
  echo "best of $runs_done: by hand $best_hand s, agent $best_agent s; agent / hand: $ratio (budget 1.10); agent peak RSS $((peak / 1024)) MiB"
  awk "BEGIN { exit !($best_agent <= 1.1 * $best_hand) }"
}
