#!/bin/sh
# A 1 GiB upload over SFTP to a private local sshd: the agent's SFTP session (release build,
# Ed25519 key login) against OpenSSH's own `sftp` put of the same file to the same server, side
# by side in one run. Prints each run's wall time and peak resident memory (/usr/bin/time), and
# the ratio of the medians (budget: <= 1.2; agent's RSS budget: < 40 MiB).
#   sudo bench/sftp_upload.sh            (RUNS=3, SIZE_MIB=1024 by default)
set -eu
cd "$(dirname "$0")/.."
runs=${RUNS:-3}
size_mib=${SIZE_MIB:-1024}
build=build/backup-bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
if ! ninja -C "$build" dorvex_destinations >"$build/ninja.log" 2>&1; then cat "$build/ninja.log"; exit 1; fi
libs=""
for lib in destinations native platform service store config util log core; do libs="$libs $build/src/$lib/libdorvex_$lib.a"; done
c++ -std=c++20 -O2 -Isrc bench/sftp_upload_bench.cpp -Wl,--start-group $libs -Wl,--end-group \
  $(pkg-config --libs libssh2 libcurl sqlite3 pugixml libargon2) -lcrypto -lz -ldl -o "$build/sftp_upload_bench"

work=$(mktemp -d /tmp/dorvex-sftp-bench-XXXXXX)
sshd_pid=""
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N "" -f "$work/host_key"
ssh-keygen -q -t ed25519 -N "" -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
mkdir -p "$work/files" /run/sshd
cat >"$work/sshd_config" <<CFG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
AuthorizedKeysFile $work/authorized_keys
StrictModes no
Subsystem sftp internal-sftp
CFG
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done

dd if=/dev/urandom of="$work/archive.bin" bs=1M count="$size_mib" status=none
echo "put $work/archive.bin $work/files/by_sftp.bin" >"$work/batch"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: >"$work/agent.times"
: >"$work/sftp.times"
for run in $(seq "$runs"); do
  rm -f "$work/files/"*
  /usr/bin/time -f "%e %M" -o "$work/t" "$build/sftp_upload_bench" 127.0.0.1 "$port" root "$work/user_key" \
    "$work/known_hosts" "$work/archive.bin" "$work/files" by_agent.bin
  cat "$work/t" >>"$work/agent.times"
  /usr/bin/time -f "%e %M" -o "$work/t" sftp -q -b "$work/batch" -i "$work/user_key" -P "$port" \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile="$work/known_hosts_sftp" root@127.0.0.1 >/dev/null
  cat "$work/t" >>"$work/sftp.times"
  cmp -s "$work/archive.bin" "$work/files/by_agent.bin" || { echo "agent upload differs"; exit 1; }
  echo "run $run: agent $(cat "$work/agent.times" | tail -1 | awk '{print $1 " s, " $2/1024 " MiB"}'); sftp $(tail -1 "$work/sftp.times" | awk '{print $1 " s, " $2/1024 " MiB"}')"
done
agent=$(cut -d' ' -f1 "$work/agent.times" | median)
sftp=$(cut -d' ' -f1 "$work/sftp.times" | median)
rss=$(cut -d' ' -f2 "$work/agent.times" | sort -n | tail -1)
echo "median: agent ${agent} s, sftp ${sftp} s, ratio $(echo "$agent $sftp" | awk '{printf "%.2f", $1/$2}'); agent peak RSS $((rss / 1024)) MiB"
