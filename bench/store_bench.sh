#!/bin/sh
# Builds the store benchmark (release, no sanitizers) and runs it in a private directory.
#   bench/store_bench.sh            from the repository root
# Needs a secret key only for encrypted columns, which the benchmark does not touch.
set -eu
cd "$(dirname "$0")/.."
build=build/store-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
ninja -C "$build" dorvex_store >/dev/null
c++ -std=c++20 -O2 -Isrc bench/store_bench.cpp \
  "$build/src/store/libdorvex_store.a" "$build/src/util/libdorvex_util.a" \
  "$build/src/log/libdorvex_log.a" "$build/src/core/libdorvex_core.a" \
  $(pkg-config --libs sqlite3 pugixml) -lcrypto -o "$build/store_bench"
work=$(mktemp -d /tmp/dorvex-store-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export DORVEX_APP_DIR="$work"
status=0
"$build/store_bench" writers "$work" || status=1
"$build/store_bench" read "$work" || status=1
exit $status
