# Sourced by the side-by-side benches. measure LABEL COMMAND...: runs the command under
# /usr/bin/time, prints its wall time and peak RSS, and keeps the best time in ${LABEL}_s and the
# largest peak in ${LABEL}_kib (start them at 999999 and 0). Needs $work, a scratch folder.
measure() {
  label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  set -- $(cat "$work/time")
  echo "$label: $1 s, peak RSS $(($2 / 1024)) MiB"
  eval "best=\$${label}_s peak=\$${label}_kib"
  if awk "BEGIN { exit !($1 < $best) }"; then eval "${label}_s=$1"; fi
  if [ "$2" -gt "$peak" ]; then eval "${label}_kib=$2"; fi
}
