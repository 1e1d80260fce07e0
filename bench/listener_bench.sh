#!/bin/sh
# The listener's costs, measured on a release build against the service emulator:
#  (a) a batch of 200 mixed SAVE_JOB / SAVE_DESTINATION messages, queued before the service
#      starts: time from "dorvex --start" until the service holds all 200 answers (target < 5 s);
#  (b) the idle poll cycle in intensive mode (1-second poll): CPU of all the service's processes
#      over IDLE_SECONDS, 60 by default (target < 2% of one core).
#   sudo bench/listener_bench.sh
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
idle=${IDLE_SECONDS:-60}
build=build/listener-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
ninja -C "$build" dorvex dorvex_listener >/dev/null
bin=$(readlink -f "$build/dorvex")
libs=""
for lib in service store config platform util log core; do libs="$libs $build/src/$lib/libdorvex_$lib.a"; done
c++ -std=c++20 -O2 -Isrc bench/listener_bench_setup.cpp $libs $build/src/util/libdorvex_util.a \
  $(pkg-config --libs libcurl sqlite3 pugixml) -lcrypto -o "$build/listener_bench_setup"

work=$(mktemp -d /tmp/dorvex-listener-bench-XXXXXX)
export DORVEX_APP_DIR="$work/app/"
mkdir -p "$work/app/logs"
head -c 12 /dev/urandom | base64 | tr -d '\n' | head -c 16 > "$work/app/secret.key"
chmod 600 "$work/app/secret.key"
emulator_pid=""
service_pids() {
  for dir in /proc/[0-9]*; do
    [ "$(readlink "$dir/exe" 2>/dev/null)" = "$bin" ] && echo "${dir#/proc/}"
  done
  return 0
}
cleanup() {
  for pid in $(service_pids); do kill -9 "$pid" 2>/dev/null || true; done
  if [ -n "$emulator_pid" ]; then kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

python3 tests/emulator/dorvex_emulator.py --state "$work/emu" --port 0 --port-file "$work/port" --quiet &
emulator_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/"
printf '{"service_base_address": "%s"}' "$url" > "$work/app/deployment.json"
ctl="tests/emulator/emulatorctl --url ${url%/}"
secret=$($ctl account bench --working-dir "$work/work/" | python3 -c 'import json,sys; print(json.load(sys.stdin)["SecretKey"])')
agent=$("$build/listener_bench_setup" "$secret")

# (a) 200 mixed messages waiting before the service starts.
python3 - "$url" "$agent" <<'PY'
import json, sys, urllib.request
url, agent = sys.argv[1], sys.argv[2]
def post(path, body):
    request = urllib.request.Request(url + path, json.dumps(body).encode(), {"Content-Type": "application/json"})
    urllib.request.urlopen(request).read()
for i in range(200):
    if i % 2 == 0:
        data = {"JobId": i, "JobName": "job %d" % i, "JobInfo": "<JobInfo/>", "IsScheduled": False,
                "JobDestinations": [{"DestinationId": i - 1, "Ord": 1}] if i else []}
        post("_control/agents/%s/messages" % agent, {"MessageType": 1, "Data": data})
    else:
        data = {"Destinations": [{"DestinationId": i, "DestinationName": "d%d" % i, "DestinationType": 1,
                                  "DestinationSettings": "<S/>", "AccessInfo": "{\"Password\": \"p%d\"}" % i}]}
        post("_control/agents/%s/messages" % agent, {"MessageType": 101, "Data": data})
PY
start=$(date +%s.%N)
"$bin" --start
python3 - "$url" "$agent" "$start" <<'PY'
import json, sys, time, urllib.request
url, agent, start = sys.argv[1], sys.argv[2], float(sys.argv[3])
deadline = time.time() + 60
while True:
    answers = json.load(urllib.request.urlopen(url + "_control/agents/%s/answers" % agent))
    done = sum(1 for a in answers.values() if a)
    ok = sum(1 for a in answers.values() if a and json.loads(a[0]["Data"])["IsSuccess"])
    if done >= 200 or time.time() > deadline:
        break
    time.sleep(0.05)
print("batch: %d of 200 answered (%d successes) %.2f s after the start" % (done, ok, time.time() - start))
PY

# (b) idle poll cycle, 1-second interval.
sleep 2
pids=$(service_pids | tr '\n' ' ')
cpu_ticks() {
  total=0
  for pid in $(service_pids); do
    set -- $(sed 's/^.*) //' "/proc/$pid/stat")
    total=$((total + ${12} + ${13} + ${14} + ${15}))  # utime, stime and of reaped children
  done
  echo "$total"
}
checks_before=$($ctl calls Check3 | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
start_ticks=$(cpu_ticks)
sleep "$idle"
end_ticks=$(cpu_ticks)
checks_after=$($ctl calls Check3 | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
hz=$(getconf CLK_TCK)
awk -v t=$((end_ticks - start_ticks)) -v hz="$hz" -v s="$idle" -v polls=$((checks_after - checks_before)) 'BEGIN {
  printf "idle, intensive mode: %d polls in %d s; cpu %.3f%% of one core (%d ticks, all service processes)\n",
    polls, s, 100 * t / hz / s, t
}'
