#!/bin/sh
# A whole backup job run ("dorvex --run-job", release build, zip at Normal, folder destination)
# against the same work done by hand in sequence: mysqldump with the agent's options, zip -6, cp.
# Measured for a ~100 MiB and the ~1 GiB MariaDB database of bench/dump_bench.sh:
#  - wall time of both (hyperfine), and their ratio (budget <= 1.05);
#  - the job process's own peak resident memory (VmHWM, sampled until it ends; budget < 40 MiB),
#    and /usr/bin/time -v's figure, which is the largest process of the tree (mysqldump or zip
#    included), for comparison.
#   sudo bench/backup_bench.sh            (RUNS=3 and WARMUP=1 by default)
# Reuses the server data cached in /var/tmp/dorvex-dump-bench (made by bench/dump_bench.sh on its
# first run, which this script starts when the cache is missing). The service is the emulator.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-3}
cache=/var/tmp/dorvex-dump-bench
build=build/backup-bench

[ -f "$cache/ready" ] || RUNS=1 sh bench/dump_bench.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
if ! ninja -C "$build" dorvex dorvex_dbms >"$build/ninja.log" 2>&1; then cat "$build/ninja.log"; exit 1; fi
bin=$(readlink -f "$build/dorvex")
libs=""
for lib in dbms native service store config platform util log core; do libs="$libs $build/src/$lib/libdorvex_$lib.a"; done
c++ -std=c++20 -O2 -Isrc bench/backup_bench_setup.cpp $libs $build/src/util/libdorvex_util.a \
  $(pkg-config --libs libcurl sqlite3 pugixml) -lcrypto -o "$build/backup_bench_setup"
c++ -std=c++20 -O2 -Isrc bench/dump_bench.cpp $libs $build/src/util/libdorvex_util.a \
  $(pkg-config --libs libssh2 sqlite3 pugixml) -lcrypto -ldl -o "$build/dump_bench"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export MYSQL_PWD="bench-pw"
export DORVEX_BENCH_PASSWORD="$MYSQL_PWD"
server_pid=""
emulator_pid=""
work=$(mktemp -d /tmp/dorvex-backup-bench-XXXXXX)
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

root_sql() { env -u MYSQL_PWD mysql --no-defaults --socket="$cache/s.sock" -uroot --batch --skip-column-names -e "$1"; }

mariadbd --no-defaults --datadir="$cache/data" --user=root --port="$port" --bind-address=127.0.0.1 \
  --socket="$cache/s.sock" --tmpdir="$cache/tmp" --skip-log-bin --skip-name-resolve \
  --innodb-buffer-pool-size=1536M --innodb-flush-log-at-trx-commit=0 >"$cache/server.log" 2>&1 &
server_pid=$!
i=0
until mysqladmin --no-defaults --socket="$cache/s.sock" -uroot ping >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -gt 600 ] && { cat "$cache/server.log"; exit 1; }; sleep 0.1
done
# The ~100 MiB database: a slice of the big one, made once.
if [ -z "$(root_sql "SHOW DATABASES LIKE 'benchsmall'")" ]; then
  root_sql "CREATE DATABASE benchsmall; CREATE TABLE benchsmall.t1 ENGINE=InnoDB AS SELECT * FROM benchdb.t1 LIMIT 420000;"
fi

python3 tests/emulator/dorvex_emulator.py --state "$work/emu" --port 0 --port-file "$work/port" --quiet &
emulator_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/"
ctl="tests/emulator/emulatorctl --url ${url%/}"
options=$("$build/dump_bench" options "$port" bench | tr '\n' ' ')

for db in benchsmall benchdb; do
  app="$work/app-$db/"
  mkdir -p "$app/logs" "$work/dest-$db" "$work/hand-$db" "$work/handdest-$db" "$work/work-$db"
  head -c 12 /dev/urandom | base64 | tr -d '\n' | head -c 16 > "$app/secret.key"
  chmod 600 "$app/secret.key"
  printf '{"service_base_address": "%s"}' "$url" > "$app/deployment.json"
  secret=$($ctl account "bench-$db" --working-dir "$work/work-$db/" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["SecretKey"])')
  DORVEX_APP_DIR="$app" "$build/backup_bench_setup" "$secret" "$port" bench "$work/dest-$db" zip "$db" >/dev/null

  # By hand, in sequence: the dump, the archive, the copy to the destination folder.
  cat > "$work/by_hand_$db.sh" <<EOF
#!/bin/sh
set -e
cd "$work/hand-$db"
mysqldump -h 127.0.0.1 -u bench -P $port $options--result-file=$db.sql --databases -- $db
zip -q -6 $db.zip $db.sql
cp $db.zip "$work/handdest-$db/"
rm -f $db.sql $db.zip
EOF
  chmod +x "$work/by_hand_$db.sh"
  # Each run starts from empty destination folders (and leaves the disk as it found it).
  printf '#!/bin/sh\nrm -rf "%s"/* "%s"/*\n' "$work/dest-$db" "$work/handdest-$db" > "$work/clean_$db.sh"
  chmod +x "$work/clean_$db.sh"
  echo "== $db"
  hyperfine -N --warmup "${WARMUP:-1}" --runs "$runs" --export-json "$work/times-$db.json" --prepare "$work/clean_$db.sh" \
    -n by-hand "$work/by_hand_$db.sh" \
    -n job "env DORVEX_APP_DIR=$app $bin --run-job --job-id=7"
  python3 - "$work/times-$db.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
hand, job = r["by-hand"]["mean"], r["job"]["mean"]
print(f"wall time: by hand {hand:.2f} s, job {job:.2f} s, ratio {job / hand:.3f} (budget 1.05)")
PY
  echo "the job's archive at the destination (last run):"
  ls -l "$work/dest-$db" | tail -n +2

  # Peak resident memory of the job process itself.
  "$work/clean_$db.sh"
  DORVEX_APP_DIR="$app" "$bin" --run-job --job-id=7 >/dev/null &
  job_pid=$!
  hwm=0
  while kill -0 "$job_pid" 2>/dev/null; do
    now=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$job_pid/status" 2>/dev/null || true)
    [ -n "$now" ] && hwm=$now
    sleep 0.05
  done
  wait "$job_pid" || echo "the measured run failed: exit status $?"
  echo "job process peak resident memory (VmHWM): $hwm kB (budget 40960 kB)"
  "$work/clean_$db.sh"
  /usr/bin/time -v env DORVEX_APP_DIR="$app" "$bin" --run-job --job-id=7 2>"$work/time-$db.txt" >/dev/null || true
  sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): /largest process of the run tree (time -v): /p' "$work/time-$db.txt"
done
