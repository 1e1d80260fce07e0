#!/bin/sh
# Uploads a 1 GiB file to the OneDrive (Microsoft Graph) stand-in side by side: with curl, in the
# largest pieces Graph allows (bench/curl_session_upload.sh), and with the agent's OneDrive
# destination (10 MiB pieces), and prints both times and peak resident sizes; then curl's own
# rate against the stand-in alone, so a stand-in that is the bottleneck shows.
#   bench/onedrive_upload.sh [MiB]      from the repository root (default 1024 MiB)
# Budget: the agent takes at most 1.2 times curl's time and stays under 40 MiB resident.
set -eu
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
build=build/onedrive-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
ninja -C "$build" dorvex_destinations >/dev/null
lib="$build/src"
c++ -std=c++20 -O2 -Isrc $(pkg-config --cflags libcurl) bench/onedrive_upload.cpp \
  "$lib/destinations/libdorvex_destinations.a" "$lib/service/libdorvex_service.a" "$lib/config/libdorvex_config.a" \
  "$lib/store/libdorvex_store.a" "$lib/util/libdorvex_util.a" "$lib/log/libdorvex_log.a" "$lib/core/libdorvex_core.a" \
  $(pkg-config --libs sqlite3 pugixml) -lcrypto -ldl -o "$build/onedrive_upload"

work=$(mktemp -d /tmp/dorvex-onedrive-bench-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

token=EwB-bench-token
python3 tests/providers/provider_standin.py --provider onedrive --root "$work/drive" --token "$token" \
  --port-file "$work/ports" >"$work/standin.log" 2>&1 &
pid=$!
i=0
until [ -f "$work/ports" ]; do
  i=$((i + 1))
  [ $i -lt 100 ] || { cat "$work/standin.log"; exit 1; }
  sleep 0.1
done
graph_port=$(tr ' ' '\n' <"$work/ports" | sed -n 's/^graph=//p')
base="http://127.0.0.1:$graph_port/v1.0"

mkdir -p "$work/app" "$work/data" "$work/pieces"
printf '{"microsoft_graph_host": "http://127.0.0.1:%s"}' "$graph_port" >"$work/app/deployment.json"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/data/archive.bin"
total=$(stat -c %s "$work/data/archive.bin")
split -b $((192 * 320 * 1024)) -d -a 3 "$work/data/archive.bin" "$work/pieces/p"

# Both take the token from the environment, never from argv.
export DORVEX_APP_DIR="$work/app" DORVEX_BENCH_ONEDRIVE_TOKEN="$token" ONEDRIVE_TOKEN="$token"

# Each side runs $runs times, alternating; the best time and the largest peak RSS count.
runs=3
curl_s=999999 curl_kib=0 agent_s=999999 agent_kib=0
. bench/measure.sh
i=0
while [ $i -lt $runs ]; do
  measure curl bench/curl_session_upload.sh "$base" root curl-side.bin "$total" "$work"/pieces/p*
  measure agent "$build/onedrive_upload" "$work/data/archive.bin" agent-side
  i=$((i + 1))
done
# What landed is the file, byte for byte.
mkdir "$work/back"
"$build/onedrive_upload" "$work/data/archive.bin" agent-side "$work/back"
cmp "$work/data/archive.bin" "$work/back/archive.bin"
# curl's rate is the stand-in's own ceiling: with it, a slow stand-in shows as a slow curl.
echo "curl through the stand-in: $(awk "BEGIN { printf \"%.0f\", $size_mib / $curl_s }") MiB/s"
echo "agent peak RSS $((agent_kib / 1024)) MiB (budget 40); agent best $agent_s s"
ratio=$(awk "BEGIN { printf \"%.2f\", $agent_s / $curl_s }")
echo "best of $runs: curl $curl_s s, agent $agent_s s; agent / curl: $ratio (budget 1.20)"
awk "BEGIN { exit !($agent_s <= 1.2 * $curl_s && $agent_kib < 40 * 1024) }"
