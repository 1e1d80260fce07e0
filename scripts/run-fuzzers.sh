#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short, fixed time.
# FUZZ_SECONDS (default 20) sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-20}"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDORVEX_FUZZ=ON -DDORVEX_TESTS=OFF >/dev/null
cmake --build build/fuzz --target fuzz_targets

for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 "$corpus" >"build/fuzz/$name.log" 2>&1 || {
    echo "fuzzer $name found a failure:" >&2
    tail -n 60 "build/fuzz/$name.log" >&2
    exit 1
  }
done
