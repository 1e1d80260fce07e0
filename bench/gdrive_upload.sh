#!/bin/sh
# Uploads a 1 GiB file to the Google Drive stand-in (tests/providers) side by side: with curl,
# which opens a resumable upload and sends the whole file in one piece (the Drive API's largest
# allowed piece), and with the agent's Google Drive destination (16 MiB pieces), and prints both
# times and peak resident sizes. Also prints curl's own rate against the stand-in, which bounds
# what any client can reach through it.
#   bench/gdrive_upload.sh [MiB]      from the repository root, as root (default 1024 MiB)
# Budget: the agent takes at most 1.2 times curl's time and stays under 40 MiB resident.
set -eu
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
build=build/gdrive-bench
. bench/destination_bench_common.sh
build_destination_bench gdrive_upload

bench_workspace gdrive

token="ya29.bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
start_standin google "$work/drive" "$token"
host="http://127.0.0.1:$(sed 's/.*api=\([0-9]*\).*/\1/' "$work/ports")"

mkdir -p "$work/app" "$work/data" "$work/back"
printf '{"google_drive_host": "%s"}' "$host" >"$work/app/deployment.json"
file="$work/data/archive.bin"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
bytes=$(stat -c %s "$file")

# The token reaches curl in a header file and the agent through the environment, never argv.
printf 'Authorization: Bearer %s\n' "$token" >"$work/auth"
chmod 600 "$work/auth"
export DORVEX_APP_DIR="$work/app" DORVEX_BENCH_GDRIVE_TOKEN="$token"

# curl's side: open the session, then PUT every byte in one piece.
cat >"$work/curl_upload.sh" <<SCRIPT
set -eu
location=\$(curl -sS -f -D - -o /dev/null -H @"$work/auth" -H "Content-Type: application/json; charset=UTF-8" \\
  -H "X-Upload-Content-Length: $bytes" --data '{"name": "curl.bin"}' \\
  "$host/upload/drive/v3/files?uploadType=resumable&fields=id,size" | tr -d '\\r' | sed -n 's/^[Ll]ocation: //p')
curl -sS -f -o "$work/curl-reply" -H @"$work/auth" -H "Content-Range: bytes 0-$((bytes - 1))/$bytes" \\
  -T "$file" "\$location"
grep -q '"size": "$bytes"' "$work/curl-reply"
SCRIPT

# Each side runs $runs times, alternating; the best time and the largest peak RSS count.
runs=${DORVEX_BENCH_RUNS:-5}
curl_s=999999 curl_kib=0 agent_s=999999 agent_kib=0
. bench/measure.sh
# Between runs the stored copies go and the disk is synced, so that no run pays for writing back
# the one before it.
settle() {
  find "$work/drive" -path '*/blobs/*' -type f -delete
  sync
}
i=0
while [ $i -lt $runs ]; do
  settle
  measure curl sh "$work/curl_upload.sh"
  settle
  measure agent "$build/gdrive_upload" "$file" "bench/agent"
  i=$((i + 1))
done
# What landed is the file, byte for byte.
"$build/gdrive_upload" "$file" "bench/check" "$work/back" >/dev/null
cmp "$file" "$work/back/archive.bin"
rate=$(awk "BEGIN { printf \"%.0f\", $bytes / 1048576 / $curl_s }")
echo "curl into the stand-in: $rate MiB/s (the stand-in's own ceiling)"
echo "agent peak RSS $((agent_kib / 1024)) MiB (budget 40); curl peak RSS $((curl_kib / 1024)) MiB"
ratio=$(awk "BEGIN { printf \"%.2f\", $agent_s / $curl_s }")
echo "best of $runs: curl $curl_s s, agent $agent_s s; agent / curl: $ratio (budget 1.20)"
awk "BEGIN { exit !($agent_s <= 1.2 * $curl_s && $agent_kib < 40 * 1024) }"
