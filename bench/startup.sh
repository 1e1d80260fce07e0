#!/bin/sh
# Start-up time of the command-line tool: "dorvex --version" and "dorvex --help", release build,
# 20 runs each after a warm-up, through hyperfine (installed by scripts/install-deps.sh).
#   sudo bench/startup.sh            target: median under 5 ms
set -eu
cd "$(dirname "$0")/.."
if ! command -v hyperfine >/dev/null 2>&1; then
  echo "hyperfine is not installed: run scripts/install-deps.sh" >&2
  exit 1
fi
build=build/daemon-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
ninja -C "$build" dorvex >/dev/null
work=$(mktemp -d /tmp/dorvex-startup-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export DORVEX_APP_DIR="$work/"
hyperfine -N --warmup 3 --runs 20 --export-json "$work/startup.json" \
  "$build/dorvex --version" "$build/dorvex --help" >/dev/null
awk -F'[:,]' '/"command"/ {cmd=$2} /"median"/ {printf "%s median %.2f ms\n", cmd, $2 * 1000}' "$work/startup.json"
