#!/bin/sh
# A physical full backup of a database of about 1 GiB: the agent's XtrabackupFull (mariabackup into
# the run's folder, the kept copy, zip of the folder; release build) against `mariabackup --backup`
# and zip by hand, side by side, best of N. Prints both times, their ratio (budget <= 1.1) and the
# agent's peak resident memory. Generating the database takes a few minutes.
#   sudo bench/mysql_physical.sh [MiB]      from the repository root (default 1024)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
size_mib=${1:-1024}
runs=${RUNS:-3}
build=build/physical-bench

# On a machine whose builds share a lock (DORVEX_BUILD_LOCK), the build waits for it.
locked() { if [ -n "${DORVEX_BUILD_LOCK:-}" ]; then flock "$DORVEX_BUILD_LOCK" "$@"; else "$@"; fi; }
locked cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
if ! locked ninja -C "$build" dorvex_dbms >"$build/ninja.log" 2>&1; then cat "$build/ninja.log"; exit 1; fi
libs=""
for lib in dbms native service store config platform util log core; do libs="$libs $build/src/$lib/libdorvex_$lib.a"; done
locked c++ -std=c++20 -O2 -Isrc bench/mysql_physical.cpp $libs $build/src/util/libdorvex_util.a \
  $(pkg-config --libs libssh2 sqlite3 pugixml) -lcrypto -ldl -o "$build/mysql_physical"

work=$(mktemp -d /tmp/dorvex-physical-bench-XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password="bench-pw"
export DORVEX_BENCH_PASSWORD="$password" DORVEX_APP_DIR="$work/app"
mkdir -p "$work/tmp" "$work/app" "$work/out" "$work/keep" "$work/agent"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mariadb-install-db --no-defaults --datadir="$work/data" --user=root --auth-root-authentication-method=normal \
  --tmpdir="$work/tmp" >/dev/null
mariadbd --no-defaults --datadir="$work/data" --user=root --port="$port" --bind-address=127.0.0.1 \
  --socket="$work/s.sock" --tmpdir="$work/tmp" --skip-name-resolve --innodb-flush-log-at-trx-commit=0 \
  --innodb-buffer-pool-size=256M --innodb-log-file-size=512M >"$work/server.log" 2>&1 &
server_pid=$!
i=0
until mysqladmin --no-defaults --socket="$work/s.sock" -uroot ping >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -gt 600 ] && { cat "$work/server.log"; exit 1; }; sleep 0.1
done
root_sql() { mysql --no-defaults --socket="$work/s.sock" -uroot --batch --skip-column-names -e "$1"; }
root_sql "CREATE USER 'bench'@'%' IDENTIFIED BY '$password'; GRANT ALL ON *.* TO 'bench'@'%';
          CREATE DATABASE benchdb; CREATE TABLE benchdb.t (id INT AUTO_INCREMENT PRIMARY KEY, n INT, b VARCHAR(600)) ENGINE=InnoDB;"

# Rows of random hex text (compressible about 2:1, as much real data) until the table's file
# reaches the size.
echo "Writing a ${size_mib} MiB database..."
while [ "$(stat -c %s "$work/data/benchdb/t.ibd")" -lt $((size_mib * 1024 * 1024)) ]; do
  root_sql "INSERT INTO benchdb.t (n, b) SELECT seq, CONCAT(SHA2(RAND(), 512), SHA2(RAND(), 512), SHA2(RAND(), 512), SHA2(RAND(), 256))
            FROM seq_1_to_200000;"
done
root_sql "FLUSH TABLES;"
echo "database file: $(stat -c %s "$work/data/benchdb/t.ibd") bytes"

best_hand=999999 best_agent=999999 peak=0
i=0
while [ $i -lt "$runs" ]; do
  rm -rf "$work/hand" "$work/hand.zip" "$work/out"/* "$work/keep"/* "$work/store.db"
  /usr/bin/time -f "%e %M" -o "$work/t.hand" sh -c "mariabackup --host=127.0.0.1 --port=$port --user=bench \
    --password='$password' --backup --databases=benchdb --target-dir='$work/hand' --datadir='$work/data' 2>'$work/hand.log' \
    && cd '$work' && zip -r -6 -q hand.zip hand"
  /usr/bin/time -f "%e %M" -o "$work/t.agent" "$root/$build/mysql_physical" "$port" bench benchdb "$work/data/" \
    "$work/out" "$work/keep" "$work/store.db" "$work/agent" >/dev/null
  set -- $(cat "$work/t.hand"); hand_s=$1
  set -- $(cat "$work/t.agent"); agent_s=$1; agent_kib=$2
  echo "run $((i + 1)): by hand ${hand_s} s, agent ${agent_s} s (peak RSS $((agent_kib / 1024)) MiB)"
  awk "BEGIN { exit !($hand_s < $best_hand) }" && best_hand=$hand_s
  awk "BEGIN { exit !($agent_s < $best_agent) }" && best_agent=$agent_s
  [ "$agent_kib" -gt "$peak" ] && peak=$agent_kib
  i=$((i + 1))
done
echo "archives: by hand $(stat -c %s "$work/hand.zip") bytes, agent $(stat -c %s "$work/out/bench-full.zip") bytes"
ratio=$(awk "BEGIN { printf \"%.2f\", $best_agent / $best_hand }")
echo "best of $runs: by hand $best_hand s, agent $best_agent s; agent / hand: $ratio (budget 1.10); agent peak RSS $((peak / 1024)) MiB"
awk "BEGIN { exit !($best_agent <= 1.1 * $best_hand) }"
