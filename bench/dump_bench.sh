#!/bin/sh
# Dumping a ~1 GiB MariaDB database: mysqldump run by hand with the adapter's options, against the
# same dump through the adapter (DBMS::backup, release build). Reports both wall times, their
# ratio (budget <= 1.03) and the agent process's own peak resident memory (budget < 32 MiB; the
# mysqldump child is not counted).
#   sudo bench/dump_bench.sh
# The server's data folder is made once and kept in /var/tmp/dorvex-dump-bench (delete it to
# generate the data again); the server runs on a free loopback port only while the bench runs.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-3}
cache=/var/tmp/dorvex-dump-bench
build=build/dump-bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
if ! ninja -C "$build" dorvex_dbms >"$build/ninja.log" 2>&1; then cat "$build/ninja.log"; exit 1; fi
libs=""
for lib in dbms native service store config platform util log core; do libs="$libs $build/src/$lib/libdorvex_$lib.a"; done
c++ -std=c++20 -O2 -Isrc bench/dump_bench.cpp $libs $build/src/util/libdorvex_util.a \
  $(pkg-config --libs libssh2 sqlite3 pugixml) -lcrypto -ldl -o "$build/dump_bench"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export MYSQL_PWD="bench-pw"
export DORVEX_BENCH_PASSWORD="$MYSQL_PWD"
server_pid=""
work=$(mktemp -d /tmp/dorvex-dump-bench-XXXXXX)
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

root_sql() { env -u MYSQL_PWD mysql --no-defaults --socket="$cache/s.sock" -uroot --batch --skip-column-names -e "$1"; }

fresh=0
if [ ! -f "$cache/ready" ]; then
  rm -rf "$cache"
  mkdir -p "$cache/tmp"
  mariadb-install-db --no-defaults --datadir="$cache/data" --user=root --auth-root-authentication-method=normal \
    --tmpdir="$cache/tmp" >/dev/null
  fresh=1
fi
mariadbd --no-defaults --datadir="$cache/data" --user=root --port="$port" --bind-address=127.0.0.1 \
  --socket="$cache/s.sock" --tmpdir="$cache/tmp" --skip-log-bin --skip-name-resolve \
  --innodb-buffer-pool-size=1536M --innodb-flush-log-at-trx-commit=0 >"$cache/server.log" 2>&1 &
server_pid=$!
i=0
until mysqladmin --no-defaults --socket="$cache/s.sock" -uroot ping >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -gt 600 ] && { cat "$cache/server.log"; exit 1; }; sleep 0.1
done

if [ $fresh -eq 1 ]; then
  echo "Generating the data (once)..."
  root_sql "CREATE USER 'bench'@'%' IDENTIFIED BY '$MYSQL_PWD'; GRANT ALL ON *.* TO 'bench'@'%';
            CREATE DATABASE benchdb;"
  for t in 1 2 3 4; do
    root_sql "CREATE TABLE benchdb.t$t (id BIGINT AUTO_INCREMENT PRIMARY KEY, a INT NOT NULL, b VARCHAR(255) NOT NULL,
                c DOUBLE, d DATETIME) ENGINE=InnoDB;
              INSERT INTO benchdb.t$t (a, b, c, d) VALUES (1, 'seed', 1, NOW());"
    # Doubling with fresh random values: 2^20 rows of about 250 dumped bytes per table.
    n=0
    while [ $n -lt 20 ]; do
      root_sql "INSERT INTO benchdb.t$t (a, b, c, d) SELECT FLOOR(RAND() * 1000000000),
                  CONCAT(MD5(RAND()), MD5(RAND()), MD5(RAND()), MD5(RAND()), MD5(RAND()), MD5(RAND())),
                  RAND() * 1000000, NOW() - INTERVAL FLOOR(RAND() * 100000000) SECOND FROM benchdb.t$t;"
      n=$((n + 1))
    done
  done
  touch "$cache/ready"
fi

bench="$root/$build/dump_bench"
options=$("$bench" options "$port" bench | tr '\n' ' ')
hand="mysqldump -h 127.0.0.1 -u bench -P $port $options--result-file=$work/hand.sql --databases -- benchdb"
adapter="$bench dump $port bench benchdb $work/"
echo "by hand: $hand"
echo "adapter: $adapter"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/times.json" -n mysqldump "$hand" -n adapter "$adapter"

echo "dump size: $(stat -c %s "$work/bench.sql") bytes (by hand: $(stat -c %s "$work/hand.sql"))"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
hand, adapter = r["mysqldump"]["mean"], r["adapter"]["mean"]
print(f"wall time: mysqldump {hand:.2f} s, adapter {adapter:.2f} s, ratio {adapter / hand:.3f} (budget 1.03)")
PY
"$bench" dump "$port" bench benchdb "$work/" | sed -n -e 's/^VmHWM:/agent peak resident memory (VmHWM):/p' -e '/^largest child/p'
