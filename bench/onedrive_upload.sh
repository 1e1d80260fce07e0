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
. bench/destination_bench_common.sh
build_destination_bench onedrive_upload

bench_workspace onedrive

token=EwB-bench-token
start_standin onedrive "$work/drive" "$token"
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
