#!/bin/sh
# Uploads a 1 GiB file to a private Azurite side by side: with `az storage blob upload` (Debian's
# azure-cli, installed here when missing) and with the agent's Azure Blob destination, and prints
# both times and peak resident sizes.
#   bench/azure_upload.sh [MiB]      from the repository root, as root (default 1024 MiB)
# Budget: the agent takes at most 1.1 times az's time and stays under 40 MiB resident.
set -eu
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
build=build/azure-bench
. bench/destination_bench_common.sh
build_destination_bench azure_upload

azurite=tests/peers/node_modules/azurite/dist/src/blob/main.js
[ -f "$azurite" ] || scripts/install-deps.sh
have_az=yes
if ! command -v az >/dev/null; then
  echo "Installing azure-cli (Debian) for the comparison"
  if ! (DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends azure-cli >/dev/null); then
    echo "azure-cli cannot be installed here: only the agent is measured, the budget is not checked"
    have_az=no
  fi
fi

bench_workspace azure

account=devstoreaccount1
key='Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=='
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
node "$azurite" --blobHost 127.0.0.1 --blobPort "$port" --location "$work/azurite" --disableTelemetry --silent \
  >"$work/azurite.log" 2>&1 &
pid=$!
wait_for "$work/azurite.log" python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null

mkdir -p "$work/app" "$work/data"
printf '{"azure_blob_endpoint": "http://127.0.0.1:%s/{account}/"}' "$port" >"$work/app/deployment.json"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/data/archive.bin"

# Both read the account key from the environment, never from argv.
export DORVEX_APP_DIR="$work/app" DORVEX_BENCH_AZURE_ACCOUNT="$account" DORVEX_BENCH_AZURE_KEY="$key"
export AZURE_STORAGE_CONNECTION_STRING="DefaultEndpointsProtocol=http;AccountName=$account;AccountKey=$key;BlobEndpoint=http://127.0.0.1:$port/$account;"
export AZURE_CORE_COLLECT_TELEMETRY=no AZURE_CORE_ONLY_SHOW_ERRORS=yes AZURE_CONFIG_DIR="$work/az"
if [ "$have_az" = yes ]; then
  az storage container create -n az-side >/dev/null
fi

# Each side runs $runs times, alternating; the best time and the largest peak RSS count.
runs=3
az_s=999999 az_kib=0 agent_s=999999 agent_kib=0
. bench/measure.sh
i=0
while [ $i -lt $runs ]; do
  if [ "$have_az" = yes ]; then
    measure az az storage blob upload --no-progress -c az-side -f "$work/data/archive.bin" -n archive.bin --overwrite
  fi
  measure agent "$build/azure_upload" "$work/data/archive.bin" agent-side
  i=$((i + 1))
done
# What landed is the file, byte for byte.
mkdir "$work/back"
"$build/azure_upload" "$work/data/archive.bin" agent-side "$work/back"
cmp "$work/data/archive.bin" "$work/back/archive.bin"
echo "agent peak RSS $((agent_kib / 1024)) MiB (budget 40); agent best $agent_s s"
if [ "$have_az" = no ]; then
  awk "BEGIN { exit !($agent_kib < 40 * 1024) }"
  exit 0
fi
ratio=$(awk "BEGIN { printf \"%.2f\", $agent_s / $az_s }")
echo "best of $runs: az $az_s s, agent $agent_s s; agent / az: $ratio (budget 1.10)"
awk "BEGIN { exit !($agent_s <= 1.1 * $az_s && $agent_kib < 40 * 1024) }"
