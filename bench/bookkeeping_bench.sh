#!/bin/sh
# The bookkeeping of a run (local records, log delivery, object reports, the run's opening and
# closing) beyond the dumps themselves: one job over 50 small MariaDB databases, zip at Normal, a
# folder destination, run with "dorvex --run-job" (release build) against the emulator, compared
# with the same 50 mysqldump + zip + cp done by hand in sequence. Budget: under 2 s more.
# Measured with the log delivered in bulk at the end (quiet agent) and live (intensive mode).
#   sudo bench/bookkeeping_bench.sh        (RUNS=3 and WARMUP=1 by default)
set -eu
cd "$(dirname "$0")/.."
runs=${RUNS:-3}
build=build/backup-bench
count=50

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
if ! ninja -C "$build" dorvex dorvex_dbms >"$build/ninja.log" 2>&1; then cat "$build/ninja.log"; exit 1; fi
bin=$(readlink -f "$build/dorvex")
libs=""
for lib in dbms native service store config platform util log core; do libs="$libs $build/src/$lib/libdorvex_$lib.a"; done
c++ -std=c++20 -O2 -Isrc bench/backup_bench_setup.cpp $libs $build/src/util/libdorvex_util.a \
  $(pkg-config --libs libcurl sqlite3 pugixml) -lcrypto -o "$build/backup_bench_setup"
c++ -std=c++20 -O2 -Isrc bench/dump_bench.cpp $libs $build/src/util/libdorvex_util.a \
  $(pkg-config --libs libssh2 sqlite3 pugixml) -lcrypto -ldl -o "$build/dump_bench"

work=$(mktemp -d /tmp/dorvex-bookkeeping-bench-XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export MYSQL_PWD="bench-pw"
export DORVEX_BENCH_PASSWORD="$MYSQL_PWD"
server_pid=""
emulator_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

data="$work/mariadb"
mkdir -p "$data/tmp"
mariadb-install-db --no-defaults --datadir="$data/data" --user=root --auth-root-authentication-method=normal \
  --tmpdir="$data/tmp" >/dev/null
mariadbd --no-defaults --datadir="$data/data" --user=root --port="$port" --bind-address=127.0.0.1 \
  --socket="$data/s.sock" --tmpdir="$data/tmp" --skip-log-bin --skip-name-resolve \
  --innodb-flush-log-at-trx-commit=0 >"$data/server.log" 2>&1 &
server_pid=$!
i=0
until mysqladmin --no-defaults --socket="$data/s.sock" -uroot ping >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -gt 600 ] && { cat "$data/server.log"; exit 1; }; sleep 0.1
done
root_sql() { env -u MYSQL_PWD mysql --no-defaults --socket="$data/s.sock" -uroot --batch --skip-column-names -e "$1"; }
root_sql "CREATE USER 'bench'@'%' IDENTIFIED BY '$MYSQL_PWD'; GRANT ALL ON *.* TO 'bench'@'%';"
names=""
n=1
while [ $n -le $count ]; do
  root_sql "CREATE DATABASE small$n; CREATE TABLE small$n.t (id INT PRIMARY KEY, v VARCHAR(64));
            INSERT INTO small$n.t VALUES (1, 'one'), (2, 'two'), (3, 'three');"
  names="$names small$n"
  n=$((n + 1))
done

python3 tests/emulator/dorvex_emulator.py --state "$work/emu" --port 0 --port-file "$work/port" --quiet &
emulator_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/"
ctl="tests/emulator/emulatorctl --url ${url%/}"
options=$("$build/dump_bench" options "$port" bench | tr '\n' ' ')

# By hand: the same dumps, archives and copies, one database after the other.
mkdir -p "$work/hand" "$work/handdest"
{
  echo '#!/bin/sh'
  echo 'set -e'
  echo "cd $work/hand"
  for db in $names; do
    echo "mysqldump -h 127.0.0.1 -u bench -P $port $options--result-file=$db.sql --databases -- $db"
    echo "zip -q -6 $db.zip $db.sql && cp $db.zip $work/handdest/ && rm -f $db.sql $db.zip"
  done
} > "$work/by_hand.sh"
chmod +x "$work/by_hand.sh"

commands=""
for mode in quiet intensive; do
  app="$work/app-$mode/"
  mkdir -p "$app/logs" "$work/dest-$mode" "$work/work-$mode"
  head -c 12 /dev/urandom | base64 | tr -d '\n' | head -c 16 > "$app/secret.key"
  chmod 600 "$app/secret.key"
  printf '{"service_base_address": "%s"}' "$url" > "$app/deployment.json"
  secret=$($ctl account "bench-$mode" --working-dir "$work/work-$mode/" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["SecretKey"])')
  intensive=0
  [ "$mode" = intensive ] && intensive=1
  DORVEX_APP_DIR="$app" DORVEX_BENCH_INTENSIVE=$intensive \
    "$build/backup_bench_setup" "$secret" "$port" bench "$work/dest-$mode" zip $names >/dev/null
done
printf '#!/bin/sh\nrm -rf "%s"/* "%s"/* "%s"/*\n' "$work/dest-quiet" "$work/dest-intensive" "$work/handdest" > "$work/clean.sh"
chmod +x "$work/clean.sh"

hyperfine -N --warmup "${WARMUP:-1}" --runs "$runs" --export-json "$work/times.json" --prepare "$work/clean.sh" \
  -n by-hand "$work/by_hand.sh" \
  -n job-quiet "env DORVEX_APP_DIR=$work/app-quiet/ $bin --run-job --job-id=7" \
  -n job-intensive "env DORVEX_APP_DIR=$work/app-intensive/ $bin --run-job --job-id=7"
# (Every timed run starts from empty folders, so only the last command's archives are left.)
echo "archives of the last run (intensive): $(ls "$work/dest-intensive" | wc -l) of $count"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
for mode in ("quiet", "intensive"):
    extra = r["job-" + mode] - r["by-hand"]
    print(f"{mode}: job {r['job-' + mode]:.2f} s, by hand {r['by-hand']:.2f} s, bookkeeping {extra:.2f} s (budget 2 s)")
PY
