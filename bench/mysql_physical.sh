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
