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

. bench/mysql_bench_common.sh
build_bench_tool bench/mysql_incremental.cpp mysql_incremental

work=$(mktemp -d /tmp/dorvex-mysqlinc-bench-XXXXXX)
trap bench_cleanup EXIT
export MYSQL_PWD="bench-pw"
export DORVEX_BENCH_PASSWORD="$MYSQL_PWD" DORVEX_APP_DIR="$work/app"
mkdir -p "$work/app" "$work/out"
start_bench_mariadb --log-bin="$work/data/binlog" --server-id=1 --binlog-format=ROW --max-binlog-size=32M \
  --innodb-flush-log-at-trx-commit=0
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

while [ "$runs_done" -lt "$runs" ]; do
  rm -rf "$work/hand" "$work/hand.zip" "$work/out"/* "$work/store.db"
  mkdir "$work/hand"
  /usr/bin/time -f "%e %M" -o "$work/t.hand" sh -c "cp $(echo "$logs" | tr '\n' ' ') '$work/hand/' && cd '$work' && zip -r -q hand.zip hand"
  /usr/bin/time -f "%e %M" -o "$work/t.agent" "$root/$build/mysql_incremental" "$port" bench "$work/data/binlog.index" \
    "$start" "$work/out" "$work/store.db" >/dev/null
  note_run
done
echo "archives: by hand $(stat -c %s "$work/hand.zip") bytes, agent $(stat -c %s "$work/out/bench-inc.zip") bytes"
report_best
