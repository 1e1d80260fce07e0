#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what it needs, builds with AddressSanitizer
# and UndefinedBehaviorSanitizer, runs the fuzzers for a short fixed time, then every test.
# Needs root (the agent is a root service and its tests create groups, fork daemons, start servers).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "The test suite needs root: run it with sudo." >&2
  exit 1
fi

scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD"
export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/dorvex-ccache}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The packages above bring the database servers and sshd: a test that cannot find one fails
# instead of skipping.
export DORVEX_REQUIRE_REAL_SERVERS=1

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DDORVEX_SANITIZE=ON -DDORVEX_TESTS=ON >/dev/null
cmake --build build/test

scripts/run-fuzzers.sh

cd build/test
ctest --output-on-failure -j"$(nproc)" --timeout 900
