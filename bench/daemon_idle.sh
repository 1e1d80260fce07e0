#!/bin/sh
# Idle cost of the service: starts "dorvex --start" (release build, no agent registered) in a
# private application directory, lets it idle, and reports the memory (RSS summed, and PSS, which
# counts pages shared by the forked loops once) and the CPU its processes used together.
#   sudo bench/daemon_idle.sh            IDLE_SECONDS=60 by default
# Targets: under 30 MiB together and under 1% of one core.
set -eu
cd "$(dirname "$0")/.."
idle=${IDLE_SECONDS:-60}
build=build/daemon-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
ninja -C "$build" dorvex >/dev/null
bin=$(readlink -f "$build/dorvex")

work=$(mktemp -d /tmp/dorvex-idle-bench-XXXXXX)
export DORVEX_APP_DIR="$work/"
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The service's processes: those running this very binary (no other program runs it).
service_pids() {
  for dir in /proc/[0-9]*; do
    [ "$(readlink "$dir/exe" 2>/dev/null)" = "$bin" ] && echo "${dir#/proc/}"
  done
  return 0
}

"$bin" --start
sleep 2
pids=$(service_pids | tr '\n' ' ')
count=$(echo $pids | wc -w)
echo "service processes: $count"
for pid in $pids; do printf '  %s %s\n' "$pid" "$(tr '\0' ' ' < /proc/$pid/cmdline)"; done

cpu_ticks() {
  total=0
  for pid in $pids; do
    set -- $(sed 's/^.*) //' "/proc/$pid/stat")
    total=$((total + ${12} + ${13}))  # utime and stime: fields 14 and 15
  done
  echo "$total"
}
start_ticks=$(cpu_ticks)
sleep "$idle"
end_ticks=$(cpu_ticks)
hz=$(getconf CLK_TCK)

rss=0
pss=0
for pid in $pids; do
  rss=$((rss + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")))
  pss=$((pss + $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")))
done
awk -v t=$((end_ticks - start_ticks)) -v hz="$hz" -v s="$idle" -v rss="$rss" -v pss="$pss" 'BEGIN {
  printf "memory: RSS %.1f MiB summed, PSS %.1f MiB\n", rss / 1024, pss / 1024
  printf "cpu over %d s: %.3f%% of one core (%d ticks)\n", s, 100 * t / hz / s, t
}'
