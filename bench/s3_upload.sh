#!/bin/sh
# Uploads a 1 GiB file to a private s3rver side by side with `aws s3 cp` (Debian's awscli,
# installed here when missing) and with the agent's S3 client, then downloads it back with both,
# and prints the best times and peak resident sizes.
#   bench/s3_upload.sh [MiB]      from the repository root, as root (default 1024 MiB)
# Budget: agent upload at most 0.5 times aws's, under 33 MiB resident; download no slower.
set -eu
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
command -v aws >/dev/null || { apt-get install -y -qq --no-install-recommends awscli >/dev/null; }
[ -f tests/peers/node_modules/s3rver/bin/s3rver.js ] || scripts/install-deps.sh
build=build/s3-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
ninja -C "$build" dorvex_destinations >/dev/null
lib="$build/src"
c++ -std=c++20 -O2 -Isrc $(pkg-config --cflags libcurl) bench/s3_upload.cpp \
  "$lib/destinations/libdorvex_destinations.a" "$lib/service/libdorvex_service.a" "$lib/config/libdorvex_config.a" \
  "$lib/store/libdorvex_store.a" "$lib/util/libdorvex_util.a" "$lib/log/libdorvex_log.a" "$lib/core/libdorvex_core.a" \
  $(pkg-config --libs sqlite3 pugixml) -lcrypto -ldl -o "$build/s3_upload"

work=$(mktemp -d /tmp/dorvex-s3-bench-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data" "$work/app"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
node --openssl-legacy-provider tests/peers/node_modules/s3rver/bin/s3rver.js -d "$work/data" -a 127.0.0.1 \
  -p "$port" --silent --configure-bucket bench >"$work/s3rver.log" 2>&1 &
pid=$!
sleep 2
endpoint="http://127.0.0.1:$port"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/archive.bin"

# Keys travel by environment, never argv.
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1
export DORVEX_BENCH_S3_ACCESS=S3RVER DORVEX_BENCH_S3_SECRET=S3RVER DORVEX_APP_DIR="$work/app"

runs=3
aws_s=999999 aws_kib=0 agent_s=999999 agent_kib=0 awsget_s=999999 awsget_kib=0 agentget_s=999999 agentget_kib=0
. bench/measure.sh
i=0
while [ $i -lt $runs ]; do
  measure aws aws --endpoint-url "$endpoint" s3 cp --only-show-errors "$work/archive.bin" s3://bench/aws.bin
  measure agent "$build/s3_upload" up "$work/archive.bin" "$endpoint" bench agent.bin
  rm -f "$work/aws.out" "$work/agent.out"
  measure awsget aws --endpoint-url "$endpoint" s3 cp --only-show-errors s3://bench/agent.bin "$work/aws.out"
  measure agentget "$build/s3_upload" down "$work/agent.out" "$endpoint" bench agent.bin
  i=$((i + 1))
done
cmp "$work/archive.bin" "$work/aws.out"
cmp "$work/archive.bin" "$work/agent.out"
echo "upload, best of $runs: aws $aws_s s, agent $agent_s s; agent / aws: $(awk "BEGIN { printf \"%.2f\", $agent_s / $aws_s }") (budget 0.50)"
echo "download, best of $runs: aws $awsget_s s, agent $agentget_s s; agent / aws: $(awk "BEGIN { printf \"%.2f\", $agentget_s / $awsget_s }") (budget 1.00)"
echo "peak RSS: agent up $((agent_kib / 1024)) MiB, down $((agentget_kib / 1024)) MiB (budget 33); aws up $((aws_kib / 1024)) MiB"
awk "BEGIN { exit !($agent_s <= 0.5 * $aws_s && $agent_kib < 33 * 1024 && $agentget_s <= $awsget_s) }"
