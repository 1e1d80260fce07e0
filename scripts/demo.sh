#!/usr/bin/env bash
# The agent's main job on one machine, from scratch: a backup job sent by the service and run from
# the command line, then a restore of that backup ordered by the service into a new database,
# against a local stand-in of the service (tests/emulator) and a private MariaDB on loopback.
# Needs root, as the agent does.
#
#   scripts/demo.sh          installs, builds (release, build/demo), runs the demo, leaves it running
#   scripts/demo.sh stop     stops everything the demo started and removes its folder
#
# Everything lives in one folder, /tmp/dorvex-demo unless DORVEX_DEMO_DIR says otherwise: the
# agent's application directory, its working folder, the backups, the emulator's state and the
# MariaDB data. Nothing is written under /opt or /etc; only the agent's installation id goes to
# its fixed place, /dev/dorvex.havrel.txt, and stays there. A second run first stops the previous
# demo.
# Passwords never appear on a command line: they are made at random into files only root can
# read, and reach the agent and the mysql client on standard input, the emulator in message files.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
demo=${DORVEX_DEMO_DIR:-/tmp/dorvex-demo}
demo=${demo%/}
build="$repo/build/demo"
dorvex="$build/dorvex"
ctl="$repo/tests/emulator/emulatorctl"
marker=".dorvex-demo"       # only a folder carrying this file is ever removed by "stop"

app="$demo/app/"            # DORVEX_APP_DIR
work="$demo/work/"          # the working folder the service gives the agent
backups="$demo/backups/"    # the folder destination
logs="$demo/logs"
pids="$demo/pids"
mariadb="$demo/mariadb"
socket="$mariadb/mysqld.sock"

job_id=7
destination_id=5
source_db=shop
restored_db=shop_restored

if [ -t 1 ]; then bold=$'\033[1m'; red=$'\033[31m'; green=$'\033[32m'; plain=$'\033[0m'; else bold=; red=; green=; plain=; fi

current_step=""
step() {
  current_step="$1"
  printf '\n%s==> %s%s\n' "$bold" "$1" "$plain"
}
note() { printf '    %s\n' "$*"; }
fail() {
  printf '%sdemo: %s%s\n' "$red" "$*" "$plain" >&2
  exit 1
}
on_exit() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "$current_step" ]; then
    printf '%sdemo: the step "%s" failed (exit status %s).%s\n' "$red" "$current_step" "$status" "$plain" >&2
    if [ -d "$demo" ]; then
      printf 'Logs are in %s and %slogs/; stop what is still running with: %s\n' "$logs" "$app" "$stop_command" >&2
    fi
  fi
}
trap on_exit EXIT
stop_command="$0 stop"
[ "$demo" = /tmp/dorvex-demo ] || stop_command="DORVEX_DEMO_DIR=$demo $0 stop"

# ---------------------------------------------------------------------------------------------
# Small helpers

# Reads a JSON document on standard input and prints what the Python expression (on `d`) gives.
json_get() { python3 -c 'import json, sys; d = json.load(sys.stdin); r = eval(sys.argv[1]); print("" if r is None else r)' "$1"; }

emu() { python3 "$ctl" --port-file "$demo/emulator.port" "$@"; }

root_sql() { mysql --no-defaults --socket="$socket" -uroot --default-character-set=utf8mb4 "$@"; }

# The PID in a pid file when that process still runs the program whose name is given.
live_pid() {
  local file=$1 name=$2 pid
  [ -s "$file" ] || return 1
  pid=$(cat "$file")
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$name" || return 1
  echo "$pid"
}

# Every process running this demo's agent binary (the daemon, its loops, runs and restores):
# matched by the executable itself, so another installation's agent is never touched.
agent_pids() {
  local exe proc pid target
  exe=$(readlink -f "$dorvex" 2>/dev/null || echo "$dorvex")
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    target=$(readlink "$proc/exe" 2>/dev/null) || continue
    target=${target% (deleted)}
    [ "$target" = "$exe" ] && echo "$pid"
  done
  return 0
}

# SIGTERM, up to ten seconds of grace, then SIGKILL.
end_processes() {
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  local _ alive pid
  for _ in $(seq 1 100); do
    alive=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && return 0
    sleep 0.1
  done
  kill -KILL "$@" 2>/dev/null || true
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1 _
  shift
  for _ in $(seq 1 $((seconds * 4))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  return 1
}

# ---------------------------------------------------------------------------------------------
# Stopping

stop_demo() {
  if [ ! -e "$demo" ]; then
    echo "No demo in $demo: nothing to stop."
    return 0
  fi
  [ -f "$demo/$marker" ] || fail "$demo exists but was not made by the demo; it is left alone."

  local agents
  agents=$(agent_pids)
  if [ -n "$agents" ]; then
    echo "Stopping the agent's service and its processes: ${agents//$'\n'/ }"
    # shellcheck disable=SC2086  # one PID a word
    end_processes $agents
  fi

  local pid
  if pid=$(live_pid "$pids/emulator" dorvex_emulator.py); then
    echo "Stopping the service emulator (pid $pid)"
    end_processes "$pid"
  fi

  if pid=$(live_pid "$pids/mariadb" mariadbd); then
    echo "Stopping MariaDB (pid $pid)"
    mysqladmin --no-defaults --socket="$socket" -uroot shutdown >/dev/null 2>&1 || true
    wait_for 30 bash -c "! kill -0 $pid" || end_processes "$pid"
  fi

  rm -rf -- "$demo"
  echo "Removed $demo"
}

case "${1:-}" in
  stop)
    [ "$(id -u)" -eq 0 ] || fail "stopping the demo needs root (the agent's processes run as root)."
    stop_demo
    exit 0
    ;;
  "" | start) ;;
  *)
    echo "usage: $0 [stop]" >&2
    exit 2
    ;;
esac

# ---------------------------------------------------------------------------------------------
# The demo

[ "$(id -u)" -eq 0 ] || fail "the demo needs root: the agent is a root service."

step "Clearing any previous demo"
stop_demo
mkdir -p "$demo" "$logs" "$pids" "$work" "$backups" "$mariadb"
touch "$demo/$marker"
chmod 0700 "$demo"

step "Installing the packages the build and the demo need (scripts/install-deps.sh)"
"$repo/scripts/install-deps.sh"

step "Building the agent (release build in build/demo; the first build takes several minutes)"
export CCACHE_BASEDIR="$repo"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF \
  >"$logs/build.log" 2>&1 || { tail -n 40 "$logs/build.log"; false; }
cmake --build "$build" --target dorvex >>"$logs/build.log" 2>&1 || { tail -n 60 "$logs/build.log"; false; }
note "$("$dorvex" --version 2>&1 | head -n 1 | sed 's/\x1b\[[0-9;]*m//g')"

step "Starting the service emulator (the stand-in for DorvexCloud)"
setsid python3 "$repo/tests/emulator/dorvex_emulator.py" --state "$demo/emulator" --port 0 \
  --port-file "$demo/emulator.port" --quiet </dev/null >"$logs/emulator.log" 2>&1 &
echo $! >"$pids/emulator"
wait_for 20 test -s "$demo/emulator.port" || { cat "$logs/emulator.log"; fail "the emulator did not start"; }
wait_for 20 emu health || fail "the emulator does not answer"
note "listening on http://127.0.0.1:$(cat "$demo/emulator.port")/"

step "Starting a private MariaDB on loopback with a sample database"
mariadb-install-db --no-defaults --datadir="$mariadb/data" --user=root --auth-root-authentication-method=normal \
  >"$logs/mariadb-install.log" 2>&1 || { tail -n 20 "$logs/mariadb-install.log"; false; }
db_port=$(free_port)
mkdir -p "$mariadb/tmp"
setsid mariadbd --no-defaults --datadir="$mariadb/data" --user=root --port="$db_port" --bind-address=127.0.0.1 \
  --socket="$socket" --tmpdir="$mariadb/tmp" --log-bin="$mariadb/data/binlog" --server-id=1 --skip-name-resolve \
  </dev/null >"$logs/mariadb.log" 2>&1 &
echo $! >"$pids/mariadb"
echo "$db_port" >"$mariadb/port"
wait_for 60 mysqladmin --no-defaults --socket="$socket" -uroot ping || { tail -n 20 "$logs/mariadb.log"; fail "MariaDB did not start"; }

# The agent's database user: its password is made here, kept in a file only root can read, and
# reaches the server and the agent through standard input.
db_user=demo
db_password_file="$mariadb/demo-user.password"
(umask 077 && head -c 18 /dev/urandom | base64 | tr -d '\n/+' >"$db_password_file")
root_sql <<SQL
CREATE USER '$db_user'@'127.0.0.1' IDENTIFIED BY '$(cat "$db_password_file")';
GRANT ALL ON *.* TO '$db_user'@'127.0.0.1';
CREATE DATABASE $source_db CHARACTER SET utf8mb4;
CREATE TABLE $source_db.items (
  id INT PRIMARY KEY,
  name VARCHAR(60) NOT NULL,
  price DECIMAL(8, 2) NOT NULL,
  added DATE NOT NULL
);
INSERT INTO $source_db.items VALUES
  (1, 'espresso beans, 1 kg', 18.90, '2026-11-02'),
  (2, 'milk jug', 12.50, '2026-11-03'),
  (3, 'grinder burr set', 41.00, '2026-11-20'),
  (4, 'café crème filters', 3.75, '2026-12-01'),
  (5, 'descaler', 7.20, '2026-12-09');
SQL
note "MariaDB on 127.0.0.1:$db_port (socket $socket), database $source_db with $(root_sql -N -e "SELECT COUNT(*) FROM $source_db.items") rows"

step "Preparing the agent's application directory"
export DORVEX_APP_DIR="$app"
"$repo/packaging/install.sh" "$app"
printf '{"service_base_address": "http://127.0.0.1:%s/"}\n' "$(cat "$demo/emulator.port")" >"${app}deployment.json"
note "DORVEX_APP_DIR=$app (secret.key, deployment.json)"

step "Registering this server with the service (dorvex --register)"
emu account demo --working-dir "$work" >"$demo/account.json"
chmod 0600 "$demo/account.json"
# The account's secret key goes in on standard input: "-k" without a value asks for it, and
# without a terminal (setsid) the question is answered from standard input.
json_get 'd["SecretKey"]' <"$demo/account.json" | setsid -w "$dorvex" --register -k -n "demo server" -siac y
agent_id=$(emu agents | json_get '[a["AgentId"] for a in d if a["AccountName"] == "demo"][0]') ||
  fail "the service has no agent for the demo account"
note "registered as agent $agent_id"

step "Adding the database connection (dorvex --add-connection)"
setsid -w "$dorvex" --add-connection -dt mysql -h 127.0.0.1 -P "$db_port" -u "$db_user" -p <"$db_password_file"
credential_id=$(emu credentials | json_get "[c for c in d if c['AgentId'] == $agent_id][-1]['JobCredentialsId']") ||
  fail "the connection did not reach the service"
"$dorvex" --show-connection
note "the service knows the connection as credential $credential_id"

step "Starting the agent's service (dorvex --start)"
# Poll every second for the next hour instead of every 45 s, so the messages arrive at once.
emu fast-poll "$agent_id" 1000 3600000 >/dev/null
"$dorvex" --start
wait_for 20 test -n "$(agent_pids)" || fail "the service did not start"
wait_for 30 bash -c "python3 '$ctl' --port-file '$demo/emulator.port' calls Check3 | grep -q Check3" ||
  fail "the service never polled the emulator"
agent_pids >"$pids/agent"
note "running: $(agent_pids | tr '\n' ' ')"

step "The service sends a backup job with a folder destination (SAVE_JOB)"
archive_password_file="$demo/archive.password"
(umask 077 && head -c 12 /dev/urandom | base64 | tr -d '\n/+' >"$archive_password_file")
(umask 077 && python3 - "$job_id" "$credential_id" "$destination_id" "$backups" "$source_db" \
  "$archive_password_file" >"$demo/save-job.json") <<'PY'
import json, sys
job_id, credential_id, destination_id, folder, database, password_file = sys.argv[1:]
password = open(password_file).read().strip()
job_info = ('<?xml version="1.0" encoding="utf-16"?><JobInfo JobType="Backup"><DatabaseBackupInfo><Databases>'
            '<Database>%s</Database></Databases></DatabaseBackupInfo><FolderBackupInfo Enabled="false"/>'
            '<CompressionInfo IsCompressionEnabled="true" Method="MZip" Engine="EInternal" CompressionLevel="Normal" '
            'IsEncryptionEnabled="true" Password="%s" EncryptionMethod="AES256"/><JobScripts/></JobInfo>'
            % (database, password))
destination = {"DestinationId": int(destination_id), "DestinationName": "demo folder", "DestinationType": 1,
               "DestinationSettings": '<S Path="%s"/>' % folder, "AccessInfo": "{}"}
print(json.dumps({"JobId": int(job_id), "JobName": "demo nightly", "JobVersion": 1, "IsScheduled": False,
                  "JobCredentialsId": int(credential_id), "JobInfo": job_info,
                  "Destinations": [destination],
                  "JobDestinations": [{"DestinationId": int(destination_id), "Ord": 1}]}))
PY
save_id=$(emu push "$agent_id" 1 "@$demo/save-job.json" | json_get 'd["MessageId"]')

# The answers the agent sent to message $1, as "ok" or the error text, once there is one.
answer_of() {
  emu answers "$agent_id" | python3 -c '
import json, sys
answers = json.load(sys.stdin).get(sys.argv[1]) or []
if not answers: sys.exit(1)
a = answers[-1]["DataParsed"]
print("ok" if a.get("IsSuccess") else (a.get("Error") or a.get("Message") or json.dumps(a)))' "$1"
}
wait_for 60 answer_of "$save_id" || fail "the agent did not answer the SAVE_JOB message $save_id"
[ "$(answer_of "$save_id")" = ok ] || fail "the agent refused the job: $(answer_of "$save_id")"
"$dorvex" --jobs

step "Running the job with its live log (dorvex --run-job --job-id=$job_id)"
"$dorvex" --run-job --job-id="$job_id"
run_ok=$(emu runs | json_get "[r for r in d if r['JobId'] == $job_id][-1]['End']['IsSuccess']") ||
  fail "the service holds no finished run of job $job_id"
[ "$run_ok" = True ] || fail "the run ended as failed at the service"
note "the backup in the destination folder $backups:"
find "$backups" -type f -printf '      %s bytes  %p\n'

step "The service orders a restore of that backup into the new database $restored_db (RESTORE_BACKUP)"
object_id=$(emu objects | json_get "[o for o in d if o['JobId'] == $job_id and o['ObjectName'] == '$source_db' and o['DestinationId'] == $destination_id][-1]['BackupObjectId']") ||
  fail "the service recorded no backup object of $source_db"
(umask 077 && python3 - "$object_id" "$credential_id" "$destination_id" "$backups" "$restored_db" \
  "$archive_password_file" >"$demo/restore.json") <<'PY'
import json, sys
object_id, credential_id, destination_id, folder, target, password_file = sys.argv[1:]
print(json.dumps({"BackupObjectId": int(object_id), "ObjectName": target, "JobCredentialsId": int(credential_id),
                  "ArchivesPassword": open(password_file).read().strip(),
                  "DestinationInfo": {"DestinationId": int(destination_id), "DestinationType": 1,
                                      "DestinationName": "demo folder",
                                      "DestinationSettings": '<S Path="%s"/>' % folder, "AccessInfo": "{}"}}))
PY
restore_message=$(emu push "$agent_id" 2001 "@$demo/restore.json" | json_get 'd["MessageId"]')
note "backup object $object_id, message $restore_message"

step "Waiting for the restore's end trace"
# The restore's traces as the service recorded them: "<status> <ended> <message>".
restore_state() {
  emu restores | python3 -c '
import json, sys
mine = [r for r in json.load(sys.stdin) if r.get("MessageId") == int(sys.argv[1])]
if not mine: sys.exit(1)
r = mine[-1]
print(r.get("Status"), bool(r.get("Ended")), r.get("Message") or "")' "$restore_message"
}
names=(CREATED DOWNLOADING DOWNLOADED UNCOMPRESSING UNCOMPRESSED RESTORING RESTORED FAILED CANCELED)
shown=""
ended=0
for _ in $(seq 1 1200); do
  if state=$(restore_state); then
    read -r status is_ended text <<<"$state"
    if [ "$status" != "$shown" ]; then
      note "restore status $status ${names[$status]:-?}"
      shown=$status
    fi
    if [ "$is_ended" = True ]; then
      ended=1
      break
    fi
  elif answer=$(answer_of "$restore_message") && [ "$answer" != ok ]; then
    fail "the agent refused the restore: $answer"
  fi
  sleep 0.5
done
[ $ended -eq 1 ] || fail "no end trace of the restore within 10 minutes"
emu restores | python3 -c '
import json, sys
names = sys.argv[2:]
r = [r for r in json.load(sys.stdin) if r.get("MessageId") == int(sys.argv[1])][-1]
steps = [r["Begin"]["Status"]] + [t["Status"] for t in r["Traces"]]
print("    the service recorded: " + ", ".join("%d %s" % (s, names[s] if 0 <= s < len(names) else "?") for s in steps))
' "$restore_message" "${names[@]}"
[ "$status" = 6 ] || fail "the restore ended with status $status ${names[$status]:-}: $text"

step "The data came back: $source_db and $restored_db side by side"
root_sql -t -e "SELECT o.id, o.name, o.price, o.added, r.name AS restored_name, r.price AS restored_price,
                       r.added AS restored_added
                FROM $source_db.items o LEFT JOIN $restored_db.items r USING (id) ORDER BY o.id"
root_sql -t -e "CHECKSUM TABLE $source_db.items, $restored_db.items"
sums=$(root_sql -N -e "CHECKSUM TABLE $source_db.items, $restored_db.items" | awk '{print $2}' | sort -u | wc -l)
rows=$(root_sql -N -e "SELECT COUNT(*) FROM $restored_db.items")
if [ "$sums" != 1 ] || [ "$rows" != 5 ]; then fail "$restored_db.items differs from $source_db.items"; fi
printf '%sThe restored table matches the original.%s\n' "$green" "$plain"

current_step=""
cat <<EOF

${bold}Where everything is${plain}
  demo folder          $demo
  agent program        $dorvex
  application dir      $app  (DORVEX_APP_DIR; dorvex.db, secret.key, deployment.json)
  agent logs           ${app}logs/
  working folder       $work
  backups folder       $backups
  emulator             http://127.0.0.1:$(cat "$demo/emulator.port")/  state in $demo/emulator/, log $logs/emulator.log
                       e.g. $ctl --port-file $demo/emulator.port restores
  MariaDB              127.0.0.1:$db_port, socket $socket, data $mariadb/data, log $logs/mariadb.log
                       e.g. mysql --no-defaults --socket=$socket -uroot $restored_db
  demo's own logs      $logs

The agent's service, the emulator and MariaDB keep running. To use the agent by hand:
  export DORVEX_APP_DIR=$app; $dorvex --help
Stop everything and remove the demo folder with:
  $stop_command
EOF
