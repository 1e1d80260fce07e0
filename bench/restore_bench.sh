#!/bin/sh
# Restoring a ~1 GiB MariaDB backup (zip at Normal, from a folder destination) through the agent's
# restore entry point (release build), against the same work done by hand in sequence: copy the
# archive, unzip it, "mysql < dump" into a new database. Reports:
#  - wall time of both (hyperfine), and their ratio (budget <= 1.05);
#  - the restoring agent process's own peak resident memory (VmHWM, printed by the process itself;
#    budget < 40 MiB), and /usr/bin/time -v's figure for both sides, which is the largest process of
#    each tree (mysql, unzip or the agent);
#  - a check that both restored databases hold the same rows as the original (CHECKSUM TABLE).
#   sudo bench/restore_bench.sh            (RUNS=3 and WARMUP=0 by default; each run takes minutes)
# The dump names its database ("USE `benchdb`;"), so by hand that one line is dropped on the way
# into mysql (sed in the pipe), as anybody restoring into a new name must; the agent does the same.
# Reuses the server data cached in /var/tmp/dorvex-dump-bench (made by bench/dump_bench.sh on its
# first run, which this script starts when the cache is missing). The service is the emulator.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-3}
cache=/var/tmp/dorvex-dump-bench
build=build/restore-bench
export CCACHE_BASEDIR="$root"

[ -f "$cache/ready" ] || RUNS=1 sh bench/dump_bench.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
if ! ninja -C "$build" dorvex >"$build/ninja.log" 2>&1; then cat "$build/ninja.log"; exit 1; fi
bin=$(readlink -f "$build/dorvex")
# Every subsystem library in one group: the linker resolves their references in any order.
libs=$(ls "$build"/src/*/libdorvex_*.a)
# shellcheck disable=SC2086,SC2046
for program in restore_bench backup_bench_setup; do
  c++ -std=c++20 -O2 -Isrc "bench/$program.cpp" -Wl,--start-group $libs -Wl,--end-group \
    $(pkg-config --libs libcurl libssh2 sqlite3 pugixml) -lcrypto -lz -ldl -o "$build/$program"
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export MYSQL_PWD="bench-pw"
export DORVEX_BENCH_PASSWORD="$MYSQL_PWD"
# The restore message always carries an archive password; this backup's zip has none.
export DORVEX_BENCH_ARCHIVE_PASSWORD="not-needed"
server_pid=""
emulator_pid=""
work=$(mktemp -d /tmp/dorvex-restore-bench-XXXXXX)
cleanup() {
  if [ -n "$server_pid" ]; then
    root_sql "DROP DATABASE IF EXISTS benchdb_agent; DROP DATABASE IF EXISTS benchdb_hand;" 2>/dev/null || true
    kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  fi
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

python3 tests/emulator/dorvex_emulator.py --state "$work/emu" --port 0 --port-file "$work/port" --quiet &
emulator_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/"
ctl="tests/emulator/emulatorctl --url ${url%/}"

# An agent with the bench connection (credential 3) and job 7 backing up benchdb with zip into
# the folder destination 5.
app="$work/app/"
mkdir -p "$app/logs" "$work/dest" "$work/hand" "$work/work"
head -c 12 /dev/urandom | base64 | tr -d '\n' | head -c 16 > "$app/secret.key"
chmod 600 "$app/secret.key"
printf '{"service_base_address": "%s"}' "$url" > "$app/deployment.json"
secret=$($ctl account bench --working-dir "$work/work/" | python3 -c 'import json,sys; print(json.load(sys.stdin)["SecretKey"])')
DORVEX_APP_DIR="$app" "$build/backup_bench_setup" "$secret" "$port" bench "$work/dest" zip benchdb >/dev/null

echo "Backing up benchdb with the agent (dorvex --run-job)..."
DORVEX_APP_DIR="$app" "$bin" --run-job --job-id=7 >"$work/backup.log" 2>&1 || { cat "$work/backup.log"; exit 1; }
object=$($ctl objects | python3 -c '
import json, sys
ok = [o for o in json.load(sys.stdin) if o["JobId"] == 7 and o["ObjectName"] == "benchdb" and o["IsSuccess"]]
print(ok[-1]["BackupObjectId"] if ok else "")')
[ -n "$object" ] || { echo "the backup left no successful backup object"; cat "$work/backup.log"; exit 1; }
archive=$(find "$work/dest" -type f -name '*.zip')
[ "$(echo "$archive" | wc -l)" = 1 ] || { echo "expected one zip archive in $work/dest: $archive"; exit 1; }
dump=$(unzip -Z1 "$archive")
echo "backup object $object, $(basename "$archive"): $(unzip -Zt "$archive")"

# By hand, in sequence: the copy, the archive opened, the dump replayed into a new database.
drop_use=""
if unzip -p "$archive" | head -c 65536 | grep -q '^USE `benchdb`;'; then drop_use=1; fi
cat > "$work/by_hand.sh" <<EOF
#!/bin/sh
set -e
cd "$work/hand"
cp "$archive" .
unzip -q -o "$(basename "$archive")"
mysql --no-defaults -h 127.0.0.1 -P $port -u bench -e "DROP DATABASE IF EXISTS benchdb_hand; CREATE DATABASE benchdb_hand;"
EOF
if [ -n "$drop_use" ]; then
  echo "sed '/^USE \`benchdb\`;\$/d' \"$dump\" | mysql --no-defaults -h 127.0.0.1 -P $port -u bench --database=benchdb_hand" >> "$work/by_hand.sh"
else
  echo "mysql --no-defaults -h 127.0.0.1 -P $port -u bench --database=benchdb_hand < \"$dump\"" >> "$work/by_hand.sh"
fi
echo "rm -f \"$(basename "$archive")\" \"$dump\"" >> "$work/by_hand.sh"
chmod +x "$work/by_hand.sh"

# Before every run of a side: its restored database is gone (the by-hand folder empty); the other
# side's stays, so both can be compared with the original at the end.
cat > "$work/clean_hand.sh" <<EOF
#!/bin/sh
env -u MYSQL_PWD mysql --no-defaults --socket="$cache/s.sock" -uroot -e "DROP DATABASE IF EXISTS benchdb_hand;"
rm -rf "$work/hand/"*
EOF
cat > "$work/clean_agent.sh" <<EOF
#!/bin/sh
env -u MYSQL_PWD mysql --no-defaults --socket="$cache/s.sock" -uroot -e "DROP DATABASE IF EXISTS benchdb_agent;"
EOF
chmod +x "$work/clean_hand.sh" "$work/clean_agent.sh"

echo "by hand: $(tail -n +4 "$work/by_hand.sh" | tr '\n' ';')"
message=1
agent="env DORVEX_APP_DIR=$app /usr/bin/time -v -o $work/time-agent.txt $build/restore_bench $message $object 3 $work/dest/ benchdb_agent > $work/agent-out.txt 2>&1"
hyperfine --warmup "${WARMUP:-0}" --runs "$runs" --export-json "$work/times.json" \
  --prepare "$work/clean_hand.sh" --prepare "$work/clean_agent.sh" \
  -n by-hand "/usr/bin/time -v -o $work/time-hand.txt $work/by_hand.sh" \
  -n agent "$agent" || { cat "$work/agent-out.txt" 2>/dev/null; exit 1; }
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
hand, agent = r["by-hand"]["mean"], r["agent"]["mean"]
print(f"wall time: by hand {hand:.1f} s, agent {agent:.1f} s, ratio {agent / hand:.3f} (budget 1.05)")
PY

# Where the agent's time went: the stages of its last restore, as the service received their traces.
$ctl restores | python3 -c '
import json, re, sys
r = json.load(sys.stdin)[-1]
start = int(re.search(r"[0-9]+", r["Begin"]["StartTime"]).group()) / 1000
names = {1: "download", 3: "decompression", 5: "restore into MariaDB"}
marks = [(t["Status"], t["ReceivedAt"] / 1000) for t in r["Traces"]]
parts = ["announced to first trace %.1f s" % (marks[0][1] - start)] if marks else []
for (status, at), (_, end) in zip(marks, marks[1:]):
    if status in names:
        parts.append("%s %.1f s" % (names[status], end - at))
print("agent stages (last run): " + ", ".join(parts) + "; final status %s" % r["Status"])'

echo "restoring agent process peak resident memory (VmHWM):$(sed -n 's/^VmHWM://p' "$work/agent-out.txt") (budget 40960 kB)"
echo "largest child of the restoring process: $(sed -n 's/^largest child process: //p' "$work/agent-out.txt")"
sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): /largest process of the agent'"'"'s restore (time -v): /p' "$work/time-agent.txt"
sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): /largest process by hand (time -v): /p' "$work/time-hand.txt"

# Both restores hold the original's rows (the last run of each is still there).
same=1
for t in t1 t2 t3 t4; do
  sums=$(root_sql "CHECKSUM TABLE benchdb.$t, benchdb_agent.$t, benchdb_hand.$t" | awk '{print $2}' | sort -u)
  if [ "$(echo "$sums" | wc -l)" != 1 ] || [ "$sums" = NULL ]; then
    same=0
    echo "table $t differs: $(echo "$sums" | tr '\n' ' ')"
  fi
done
[ $same = 1 ] && echo "restored data: benchdb_agent and benchdb_hand match benchdb (CHECKSUM TABLE of t1..t4)"
[ $same = 1 ]
