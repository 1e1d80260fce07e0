#!/bin/sh
# Uploads a 1 GiB file to the Dropbox stand-in (tests/providers) side by side: with curl sending
# the same bytes through an upload session in Dropbox's largest allowed pieces (150 MiB, split
# beforehand so curl streams plain files), and with the agent's Dropbox destination (4 MiB pieces);
# prints both times and peak resident sizes, and curl's rate alone against the stand-in.
#   bench/dropbox_upload.sh [MiB]      from the repository root, as root (default 1024 MiB)
# Budget: the agent takes at most 1.2 times curl's time and stays under 40 MiB resident.
set -eu
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
build=build/dropbox-bench
. bench/destination_bench_common.sh
build_destination_bench dropbox_upload

bench_workspace dropbox

token=sl.bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
start_standin dropbox "$work/root" "$token"
api=$(sed -n 's/.*api=\([0-9]*\).*/\1/p' "$work/ports")
content=$(sed -n 's/.*content=\([0-9]*\).*/\1/p' "$work/ports")

mkdir -p "$work/app" "$work/data" "$work/pieces"
printf '{"dropbox_api_host": "http://127.0.0.1:%s", "dropbox_content_host": "http://127.0.0.1:%s"}' "$api" "$content" \
  >"$work/app/deployment.json"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/data/archive.bin"
split -b "${DORVEX_BENCH_CURL_PIECE:-150M}" -d -a 4 "$work/data/archive.bin" "$work/pieces/p"
# The token travels in a header file for curl and in the environment for the agent, never in argv.
printf 'Authorization: Bearer %s\n' "$token" >"$work/auth"
export DORVEX_APP_DIR="$work/app" DORVEX_BENCH_DROPBOX_TOKEN="$token"

# curl's side: start with the first piece, append the middle ones, finish with the last (a
# file of one piece goes up in one request).
cat >"$work/curl_upload.sh" <<CURL
#!/bin/sh
set -eu
url=http://127.0.0.1:$content/2/files/upload_session
send() { curl -sS --fail -H @$work/auth -H 'Content-Type: application/octet-stream' -H 'Expect:' \
  -H "Dropbox-API-Arg: \$1" -X POST -T "\$2" "\$url/\$3"; }
set -- $work/pieces/p*
if [ \$# -eq 1 ]; then
  # One piece: Dropbox's single upload takes it whole.
  url=http://127.0.0.1:$content/2/files
  send '{"path": "/curl/archive.bin", "mode": "overwrite"}' "\$1" upload >/dev/null
  exit 0
fi
id=\$(send '{}' "\$1" start | sed 's/.*"session_id": *"\([^"]*\)".*/\1/')
offset=\$(stat -c %s "\$1")
shift
while [ \$# -gt 1 ]; do
  send "{\"cursor\": {\"session_id\": \"\$id\", \"offset\": \$offset}}" "\$1" append_v2 >/dev/null
  offset=\$((offset + \$(stat -c %s "\$1")))
  shift
done
send "{\"cursor\": {\"session_id\": \"\$id\", \"offset\": \$offset}, \"commit\": {\"path\": \"/curl/archive.bin\", \"mode\": \"overwrite\"}}" "\$1" finish >/dev/null
CURL
chmod +x "$work/curl_upload.sh"

# Each side runs $runs times, alternating; the best time and the largest peak RSS count.
runs=${DORVEX_BENCH_RUNS:-3}
curl_s=999999 curl_kib=0 agent_s=999999 agent_kib=0
. bench/measure.sh
i=0
while [ $i -lt $runs ]; do
  measure curl "$work/curl_upload.sh"
  measure agent "$build/dropbox_upload" "$work/data/archive.bin" /agent
  i=$((i + 1))
done
# What landed is the file, byte for byte, on both sides.
mkdir "$work/back"
"$build/dropbox_upload" "$work/data/archive.bin" /agent "$work/back"
cmp "$work/data/archive.bin" "$work/back/archive.bin"
rm "$work/back/archive.bin"
"$build/dropbox_upload" "$work/data/archive.bin" /curl "$work/back"
cmp "$work/data/archive.bin" "$work/back/archive.bin"
# The stand-in's own ceiling: curl streaming the whole file as one body, a single upload (which
# the stand-in, like Dropbox, refuses above 150 MiB once it has read the body).
rate=$(curl -sS -o /dev/null -w '%{speed_upload}' -H @"$work/auth" -H 'Content-Type: application/octet-stream' \
  -H 'Expect:' -H 'Dropbox-API-Arg: {"path": "/ceiling/archive.bin"}' -X POST -T "$work/data/archive.bin" \
  "http://127.0.0.1:$content/2/files/upload" || true)
echo "stand-in ceiling (one body, curl): $(awk "BEGIN { printf \"%.0f\", $rate / 1048576 }") MiB/s"
echo "agent peak RSS $((agent_kib / 1024)) MiB (budget 40); agent best $agent_s s"
ratio=$(awk "BEGIN { printf \"%.2f\", $agent_s / $curl_s }")
echo "best of $runs: curl $curl_s s, agent $agent_s s; agent / curl: $ratio (budget 1.20)"
awk "BEGIN { exit !($agent_s <= 1.2 * $curl_s && $agent_kib < 40 * 1024) }"
