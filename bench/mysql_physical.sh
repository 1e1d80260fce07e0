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

. bench/mysql_bench_common.sh
build_bench_tool bench/mysql_physical.cpp mysql_physical

work=$(mktemp -d /tmp/dorvex-physical-bench-XXXXXX)
trap bench_cleanup EXIT
password="bench-pw"
export DORVEX_BENCH_PASSWORD="$password" DORVEX_APP_DIR="$work/app"
mkdir -p "$work/app" "$work/out" "$work/keep" "$work/agent"
start_bench_mariadb --innodb-flush-log-at-trx-commit=0 --innodb-buffer-pool-size=256M --innodb-log-file-size=512M
root_sql() { mysql --no-defaults --socket="$work/s.sock" -uroot --batch --skip-column-names -e "$1"; }
root_sql "CREATE USER 'bench'@'%' IDENTIFIED BY '$password'; GRANT ALL ON *.* TO 'bench'@'%';
          CREATE DATABASE benchdb; CREATE TABLE benchdb.t (id INT AUTO_INCREMENT PRIMARY KEY, n INT, b VARCHAR(600)) ENGINE=InnoDB;"

# Rows of random hex text (compressible about 2:1, as much real data) until the table's file
# reaches the size.
echo "Writing a ${size_mib} MiB database..."
while [ "$(stat -c %s "$work/data/benchdb/t.ibd")" -lt $((size_mib * 1024 * 1024)) ]; do
  root_sql "INSERT INTO benchdb.t (n, b) SELECT seq, CONCAT(SHA2(RAND(), 512), SHA2(RAND(), 512), SHA2(RAND(), 512), SHA2(RAND(), 256))
            FROM benchdb.seq_1_to_200000;"
done
root_sql "FLUSH TABLES;"
echo "database file: $(stat -c %s "$work/data/benchdb/t.ibd") bytes"

while [ "$runs_done" -lt "$runs" ]; do
  rm -rf "$work/hand" "$work/hand.zip" "$work/out"/* "$work/keep"/* "$work/store.db"
  /usr/bin/time -f "%e %M" -o "$work/t.hand" sh -c "mariabackup --host=127.0.0.1 --port=$port --user=bench \
    --password='$password' --backup --databases=benchdb --target-dir='$work/hand' --datadir='$work/data' 2>'$work/hand.log' \
    && cd '$work' && zip -r -6 -q hand.zip hand"
  /usr/bin/time -f "%e %M" -o "$work/t.agent" "$root/$build/mysql_physical" "$port" bench benchdb "$work/data/" \
    "$work/out" "$work/keep" "$work/store.db" "$work/agent" >/dev/null
  note_run
done
echo "archives: by hand $(stat -c %s "$work/hand.zip") bytes, agent $(stat -c %s "$work/out/bench-full.zip") bytes"
report_best
