#!/bin/sh
# An incremental MySQL backup of about 100 MiB of new binary logs: the agent's MySqlInc (rotation,
# copies, zip of the folder; release build) against copying the same logs and zipping them by
# hand, side by side, best of N. Prints both times, their ratio (budget <= 1.1) and the agent's
# peak resident memory.
#   sudo bench/mysql_incremental.sh [MiB]      from the repository root (default 100)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
size_mib=${1:-100}
runs=${RUNS:-3}
build=build/mysqlinc-bench

# On a machine whose builds share a lock (DORVEX_BUILD_LOCK), the build waits for it.
locked() { if [ -n "${DORVEX_BUILD_LOCK:-}" ]; then flock "$DORVEX_BUILD_LOCK" "$@"; else "$@"; fi; }
locked cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
if ! locked ninja -C "$build" dorvex_dbms >"$build/ninja.log" 2>&1; then cat "$build/ninja.log"; exit 1; fi
libs=""
for lib in dbms native service store config platform util log core; do libs="$libs $build/src/$lib/libdorvex_$lib.a"; done
locked c++ -std=c++20 -O2 -Isrc bench/mysql_incremental.cpp $libs $build/src/util/libdorvex_util.a \
  $(pkg-config --libs libssh2 sqlite3 pugixml) -lcrypto -ldl -o "$build/mysql_incremental"

work=$(mktemp -d /tmp/dorvex-mysqlinc-bench-XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export MYSQL_PWD="bench-pw"
export DORVEX_BENCH_PASSWORD="$MYSQL_PWD" DORVEX_APP_DIR="$work/app"
mkdir -p "$work/tmp" "$work/app" "$work/out"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mariadb-install-db --no-defaults --datadir="$work/data" --user=root --auth-root-authentication-method=normal \
  --tmpdir="$work/tmp" >/dev/null
mariadbd --no-defaults --datadir="$work/data" --user=root --port="$port" --bind-address=127.0.0.1 \
  --socket="$work/s.sock" --tmpdir="$work/tmp" --log-bin="$work/data/binlog" --server-id=1 --binlog-format=ROW \
  --max-binlog-size=32M --skip-name-resolve --innodb-flush-log-at-trx-commit=0 >"$work/server.log" 2>&1 &
server_pid=$!
i=0
until mysqladmin --no-defaults --socket="$work/s.sock" -uroot ping >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -gt 600 ] && { cat "$work/server.log"; exit 1; }; sleep 0.1
done
root_sql() { env -u MYSQL_PWD mysql --no-defaults --socket="$work/s.sock" -uroot --batch --skip-column-names -e "$1"; }
root_sql "CREATE USER 'bench'@'%' IDENTIFIED BY '$MYSQL_PWD'; GRANT ALL ON *.* TO 'bench'@'%'; FLUSH BINARY LOGS;
          CREATE DATABASE benchdb; CREATE TABLE benchdb.t (id INT AUTO_INCREMENT PRIMARY KEY, b VARCHAR(128));"
start=$(tail -n 1 "$work/data/binlog.index")

# New binary logs: rows of random hex text (about 2.5 MiB a statement) until the logs after the
# start reach the size.
echo "Writing ${size_mib} MiB of binary logs..."
while :; do
  total=$(sed -n '/'"$(basename "$start")"'$/,$p' "$work/data/binlog.index" | tail -n +2 |
          while read -r f; do stat -c %s "$f"; done | awk '{ s += $1 } END { print s + 0 }')
  [ "$total" -ge $((size_mib * 1024 * 1024)) ] && break
  root_sql "INSERT INTO benchdb.t (b) SELECT SHA2(CONCAT(RAND(), seq), 512) FROM benchdb.seq_1_to_20000;"
done
root_sql "FLUSH BINARY LOGS;"
logs=$(sed -n '/'"$(basename "$start")"'$/,$p' "$work/data/binlog.index" | tail -n +2 | head -n -1)
echo "logs after the start: $(echo "$logs" | wc -l) files, $(echo "$logs" | xargs stat -c %s | awk '{ s += $1 } END { print s }') bytes"

best_hand=999999 best_agent=999999 peak=0
i=0
while [ $i -lt "$runs" ]; do
  rm -rf "$work/hand" "$work/hand.zip" "$work/out"/* "$work/store.db"
  mkdir "$work/hand"
  /usr/bin/time -f "%e %M" -o "$work/t.hand" sh -c "cp $(echo "$logs" | tr '\n' ' ') '$work/hand/' && cd '$work' && zip -r -q hand.zip hand"
  /usr/bin/time -f "%e %M" -o "$work/t.agent" "$root/$build/mysql_incremental" "$port" bench "$work/data/binlog.index" \
    "$start" "$work/out" "$work/store.db" >/dev/null
  set -- $(cat "$work/t.hand"); hand_s=$1
  set -- $(cat "$work/t.agent"); agent_s=$1; agent_kib=$2
  echo "run $((i + 1)): by hand ${hand_s} s, agent ${agent_s} s (peak RSS $((agent_kib / 1024)) MiB)"
  awk "BEGIN { exit !($hand_s < $best_hand) }" && best_hand=$hand_s
  awk "BEGIN { exit !($agent_s < $best_agent) }" && best_agent=$agent_s
  [ "$agent_kib" -gt "$peak" ] && peak=$agent_kib
  i=$((i + 1))
done
echo "archives: by hand $(stat -c %s "$work/hand.zip") bytes, agent $(stat -c %s "$work/out/bench-inc.zip") bytes"
ratio=$(awk "BEGIN { printf \"%.2f\", $best_agent / $best_hand }")
echo "best of $runs: by hand $best_hand s, agent $best_agent s; agent / hand: $ratio (budget 1.10); agent peak RSS $((peak / 1024)) MiB"
awk "BEGIN { exit !($best_agent <= 1.1 * $best_hand) }"
