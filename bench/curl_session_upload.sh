#!/bin/sh
# What a user would run instead of the agent: curl sending a file to a OneDrive upload session in
# the largest pieces Graph allows (60 MiB = 192 x 320 KiB), one PUT per piece, after one POST that
# opens the session. The pieces are cut beforehand (not timed): curl sends the same bytes.
#   curl_session_upload.sh GRAPH_BASE FOLDER_ID NAME TOTAL PIECE_FILE...   token in $ONEDRIVE_TOKEN
set -eu
base=$1 parent=$2 name=$3 total=$4
shift 4
# The token goes to curl in a private header file, never on its command line.
headers=$(mktemp)
trap 'rm -f "$headers"' EXIT
printf 'Authorization: Bearer %s\nContent-Type: application/json\n' "$ONEDRIVE_TOKEN" >"$headers"
url=$(curl -sS -f -X POST -H @"$headers" \
  --data '{"item": {"@microsoft.graph.conflictBehavior": "replace"}}' \
  "$base/me/drive/items/$parent:/$name:/createUploadSession" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["uploadUrl"])')
first=0
for piece in "$@"; do
  size=$(stat -c %s "$piece")
  last=$((first + size - 1))
  curl -sS -f -o /dev/null -X PUT -H "Content-Range: bytes $first-$last/$total" -H "Expect:" -T "$piece" "$url"
  first=$((last + 1))
done
[ "$first" -eq "$total" ]
