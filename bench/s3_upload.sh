#!/bin/sh
# Uploads a 1 GiB file to a private s3rver side by side with `aws s3 cp` (Debian's awscli,
# installed here when missing) and with the agent's S3 client, then downloads it back with both,
# and prints the best times and peak resident sizes.
#   bench/s3_upload.sh [MiB]      from the repository root, as root (default 1024 MiB)
# Budget: agent upload at most 0.5 times aws's, under 33 MiB resident; download no slower.
#
# Where an upload's time goes, from s3rver's own request log (each reply line stamped as it is
# written): the parts phase (from the answer to the upload's start to the last part's answer),
# the most parts the store was busy with at once, and the completion (from the last part's
# answer to the answer of CompleteMultipartUpload, in which s3rver copies the parts into the
# object). The completion's time is the store's work, the same for every client. The store's
# floor: the same 25 MiB parts sent by curl, 10 at once, unsigned and without digests, then
# completed: no client can upload faster to this store than that.
set -eu
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
aws=/usr/bin/aws  # Debian's awscli, not another one that PATH may find first
[ -x "$aws" ] || apt-get install -y -qq --no-install-recommends awscli >/dev/null
[ -f tests/peers/node_modules/s3rver/bin/s3rver.js ] || scripts/install-deps.sh
build=build/s3-bench
lib="$build/src"
# Built through the machine's shared build lock and compiler cache, like every other build here.
export CCACHE_BASEDIR="$PWD" CCACHE_DIR=/root/.cache/dorvex-ccache CCACHE_NOHASHDIR=1
flock /tmp/dorvex-build.lock sh -c "
  cmake -S . -B '$build' -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null &&
  ninja -C '$build' dorvex_destinations >/dev/null &&
  c++ -std=c++20 -O2 -Isrc $(pkg-config --cflags libcurl) bench/s3_upload.cpp \
    '$lib/destinations/libdorvex_destinations.a' '$lib/service/libdorvex_service.a' '$lib/config/libdorvex_config.a' \
    '$lib/store/libdorvex_store.a' '$lib/util/libdorvex_util.a' '$lib/log/libdorvex_log.a' '$lib/core/libdorvex_core.a' \
    $(pkg-config --libs sqlite3 pugixml) -lcrypto -ldl -o '$build/s3_upload'"

work=$(mktemp -d /tmp/dorvex-s3-bench-XXXXXX)
pid=
stamper=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "$stamper" ] && wait "$stamper" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data" "$work/app"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# s3rver's log, each line stamped with the time it came.
mkfifo "$work/log.fifo"
/usr/bin/python3 -u -c '
import re, sys, time
colour = re.compile(r"\x1b\[[0-9;]*m")
while True:
    line = sys.stdin.readline()
    if not line:
        break
    sys.stdout.write("%.3f %s" % (time.time(), colour.sub("", line)))
' <"$work/log.fifo" >"$work/s3rver.log" &
stamper=$!
node --openssl-legacy-provider tests/peers/node_modules/s3rver/bin/s3rver.js -d "$work/data" -a 127.0.0.1 \
  -p "$port" --configure-bucket bench >"$work/log.fifo" 2>&1 &
pid=$!
sleep 2
endpoint="http://127.0.0.1:$port"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/archive.bin"

# Keys travel by environment, never argv.
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 AWS_PAGER=
export DORVEX_BENCH_S3_ACCESS=S3RVER DORVEX_BENCH_S3_SECRET=S3RVER DORVEX_APP_DIR="$work/app"

# The phases of the last multipart upload of KEY in the store's log, from line FROM on.
phases() { # key, from
  # s3rver's reply lines lose their first 16 characters (the method and the bucket's start):
  # "<time> info: /agent.bin?uploadId=...&partNumber=3 200 1,234ms 0b".
  tail -n +"$2" "$work/s3rver.log" | awk -v key="/$1" '
    function ms(text) { # "1,234ms" or "12s"
      gsub(",", "", text)
      if (text ~ /ms$/) return substr(text, 1, length(text) - 2) / 1000
      return substr(text, 1, length(text) - 1) + 0
    }
    index($0, key "?") == 0 { next }
    $3 ~ /\?uploads=?$/ { start = $1; next }
    $3 ~ /partNumber=/ { parts++; last = $1; begin[parts] = $1 - ms($5); end[parts] = $1; next }
    $3 ~ /uploadId=/ { done = $1; server = $5 }
    END {
      busy = 0
      for (i = 1; i <= parts; i++) {
        n = 0
        # Reply times are stamped as the lines come, a few milliseconds late.
        for (j = 1; j <= parts; j++) if (begin[j] <= begin[i] && end[j] > begin[i] + 0.01) n++
        if (n > busy) busy = n
      }
      printf "    %d parts, parts phase %.2f s (at most %d at once), completion %.2f s (s3rver: %s)\n",
        parts, last - start, busy, done - last, server
    }'
}

# The floor's parts and their ETags (their MD5s), made once before any timing.
split -b $((25 * 1024 * 1024)) -d -a 3 "$work/archive.bin" "$work/part."
floor_body="<CompleteMultipartUpload>"
n=0
for part in "$work"/part.*; do
  n=$((n + 1))
  floor_body="$floor_body<Part><PartNumber>$n</PartNumber><ETag>$(md5sum "$part" | cut -d' ' -f1)</ETag></Part>"
done
floor_body="$floor_body</CompleteMultipartUpload>"
floor_s=999999
floor_upload() {
  id=$(curl -sf -X POST "$endpoint/bench/floor.bin?uploads" | sed -n 's:.*<UploadId>\(.*\)</UploadId>.*:\1:p')
  set --
  n=0
  for part in "$work"/part.*; do
    n=$((n + 1))
    set -- "$@" -T "$part" "$endpoint/bench/floor.bin?partNumber=$n&uploadId=$id"
  done
  start=$(date +%s.%N)
  curl -sf --no-progress-meter --parallel --parallel-max 10 "$@" >/dev/null
  sent=$(date +%s.%N)
  printf '%s' "$floor_body" | curl -sf -X POST --data-binary @- "$endpoint/bench/floor.bin?uploadId=$id" >/dev/null
  done=$(date +%s.%N)
  total=$(awk "BEGIN { printf \"%.2f\", $done - $start }")
  echo "store floor (curl): $total s: parts phase $(awk "BEGIN { printf \"%.2f\", $sent - $start }") s, completion $(awk "BEGIN { printf \"%.2f\", $done - $sent }") s"
  if awk "BEGIN { exit !($total < $floor_s) }"; then floor_s=$total; fi
}

runs=3
aws_s=999999 aws_kib=0 agent_s=999999 agent_kib=0 awsget_s=999999 awsget_kib=0 agentget_s=999999 agentget_kib=0
. bench/measure.sh
# measure, then the phases of that upload of key in the store's log.
measure_upload() { # label, key, command...
  upload_label=$1 upload_key=$2
  shift 2
  from=$(($(wc -l <"$work/s3rver.log") + 1))
  measure "$upload_label" "$@"
  phases "$upload_key" "$from"
}
i=0
while [ $i -lt $runs ]; do
  measure_upload aws aws.bin "$aws" --endpoint-url "$endpoint" s3 cp --only-show-errors "$work/archive.bin" s3://bench/aws.bin
  measure_upload agent agent.bin "$build/s3_upload" up "$work/archive.bin" "$endpoint" bench agent.bin
  rm -f "$work/aws.out" "$work/agent.out"
  measure awsget "$aws" --endpoint-url "$endpoint" s3 cp --only-show-errors s3://bench/agent.bin "$work/aws.out"
  measure agentget "$build/s3_upload" down "$work/agent.out" "$endpoint" bench agent.bin
  floor_upload
  i=$((i + 1))
done
cmp "$work/archive.bin" "$work/aws.out"
cmp "$work/archive.bin" "$work/agent.out"
echo "upload, best of $runs: aws $aws_s s, agent $agent_s s; agent / aws: $(awk "BEGIN { printf \"%.2f\", $agent_s / $aws_s }") (budget 0.50)"
echo "store floor, best of $runs: $floor_s s; floor / aws: $(awk "BEGIN { printf \"%.2f\", $floor_s / $aws_s }")"
echo "download, best of $runs: aws $awsget_s s, agent $agentget_s s; agent / aws: $(awk "BEGIN { printf \"%.2f\", $agentget_s / $awsget_s }") (budget 1.00)"
echo "peak RSS: agent up $((agent_kib / 1024)) MiB, down $((agentget_kib / 1024)) MiB (budget 33); aws up $((aws_kib / 1024)) MiB"
awk "BEGIN { exit !($agent_s <= 0.5 * $aws_s && $agent_kib < 33 * 1024 && $agentget_s <= $awsget_s) }"
