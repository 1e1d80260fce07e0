#!/bin/sh
# Cost of the scheduler loop with many scheduled jobs: stores JOBS jobs (500 by default), each with
# a schedule that is on but not due during the measurement, runs the scheduler loop alone
# ("--run-subservice --service-name=scheduled_job_service", release build) and reports the CPU it used over
# MEASURE_SECONDS (60 by default, after a warm-up of one minute boundary), and whether every job
# was evaluated in each minute (its CheckAt).
#   sudo bench/scheduler_bench.sh
# Targets: under 2% of one core averaged over a minute; every job evaluated within its minute.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-500}
measure=${MEASURE_SECONDS:-60}
# DORVEX_BIN measures an existing build instead (a sanitizer build only overstates the cost).
if [ -n "${DORVEX_BIN:-}" ]; then
  bin=$(readlink -f "$DORVEX_BIN")
else
  build=build/daemon-bench
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
  ninja -C "$build" dorvex >/dev/null
  bin=$(readlink -f "$build/dorvex")
fi

work=$(mktemp -d /tmp/dorvex-scheduler-bench-XXXXXX)
export DORVEX_APP_DIR="$work/"
head -c 12 /dev/urandom | base64 | head -c 16 > "$work/secret.key"
chmod 600 "$work/secret.key"
mkdir -p "$work/logs"
loop=""
cleanup() {
  [ -n "$loop" ] && kill "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The tables, made by the program itself; then an active agent and the jobs. Each schedule runs a
# full backup once a day at a time six hours from now, every day, inside a daily window: the
# whole decision is made for every job, and none is started.
# The service creates the tables at its start; it is stopped at once (no agent yet: it idles).
"$bin" --start
for i in $(seq 50); do [ -f "$work/dorvex.db" ] && break; sleep 0.1; done
sleep 1
for dir in /proc/[0-9]*; do
  [ "$(readlink "$dir/exe" 2>/dev/null)" = "$bin" ] && kill "${dir#/proc/}" 2>/dev/null || true
done
[ -f "$work/dorvex.db" ] || { echo "the program did not create its database" >&2; exit 1; }
due=$(date -u -d '+6 hours' '+%H:%M')
python3 - "$work/dorvex.db" "$jobs" "$due" <<'PY'
import sqlite3, sys
db, count, due = sys.argv[1], int(sys.argv[2]), sys.argv[3]
days = "".join('<BusinessDay DayOfWeek="%s"/>' % d for d in
               ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"))
schedule = ('<?xml version="1.0" encoding="utf-16"?><Schedule Enabled="true" StartAt="2024-01-01 %s:00" '
            'MonthDaysEnabled="true" MonthDays="*"><BusinessDays>%s</BusinessDays><DailyBulinessTime>'
            '<Interval BeginAt="00:00" EndAt="23:59"/></DailyBulinessTime><FullBackup Enabled="true" '
            'Interval="1440"/><DiffBackup Enabled="true" Interval="1440"/></Schedule>') % (due, days)
job = ('<?xml version="1.0" encoding="utf-16"?><JobInfo JobType="Backup"><DatabaseBackupInfo><Databases>'
       + "".join("<Database>db%d</Database>" % i for i in range(20)) +
       '</Databases></DatabaseBackupInfo><FolderBackupInfo Enabled="false"/><CompressionInfo '
       'IsCompressionEnabled="true" Password="" EncryptionMethod=""/><JobScripts/></JobInfo>')
con = sqlite3.connect(db)
con.execute("INSERT INTO Agent (AgentKey, AgentId, IsActive, WorkingDir) VALUES ('key', 'id', 1, '/tmp/dorvex/')")
con.executemany("INSERT INTO Job (JobId, JobName, JobInfo, IsScheduled, ScheduleInfo) VALUES (?, ?, ?, 1, ?)",
                [(i, "job %d" % i, job, schedule) for i in range(1, count + 1)])
con.commit()
PY

"$bin" --run-subservice --service-name=scheduled_job_service >/dev/null 2>&1 &
loop=$!
ticks() { set -- $(sed 's/^.*) //' "/proc/$loop/stat"); echo $((${12} + ${13})); }
# Start measuring just after a minute boundary, once the first full evaluation is behind us.
sleep $((61 - $(date +%S | sed 's/^0//')))
kill -0 "$loop" 2>/dev/null || { echo "the scheduler loop did not start (or died)" >&2; exit 1; }
start=$(ticks)
sleep "$measure"
end=$(ticks)
hz=$(getconf CLK_TCK)
minute=$(date '+%m/%d/%Y %H:%M')
sleep 2
evaluated=$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(
  'SELECT COUNT(*) FROM Job WHERE CheckAt = ?', (sys.argv[2],)).fetchone()[0])" "$work/dorvex.db" "$minute")
awk -v t=$((end - start)) -v hz="$hz" -v s="$measure" -v n="$jobs" -v e="$evaluated" 'BEGIN {
  printf "jobs: %d, evaluated in the minute %s: %d\n", n, "'"$minute"'", e
  printf "scheduler loop cpu over %d s: %.3f%% of one core (%d ticks)\n", s, 100 * t / hz / s, t
}'
