#!/bin/sh
# Uploads a 1 GiB file to a private vsftpd over explicit FTPS twice, side by side: with
# `curl -T` and with the agent's FTP session, and prints both times and peak resident sizes.
#   bench/ftps_upload.sh [MiB]      from the repository root, as root (default 1024 MiB)
# Budget: the agent takes at most 1.2 times curl's time and stays under 40 MiB resident.
set -eu
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
build=build/ftps-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_SANITIZE=OFF >/dev/null
ninja -C "$build" dorvex_destinations >/dev/null
lib="$build/src"
c++ -std=c++20 -O2 -Isrc $(pkg-config --cflags libcurl) bench/ftps_upload.cpp \
  "$lib/destinations/libdorvex_destinations.a" "$lib/service/libdorvex_service.a" "$lib/config/libdorvex_config.a" \
  "$lib/store/libdorvex_store.a" "$lib/util/libdorvex_util.a" "$lib/log/libdorvex_log.a" "$lib/core/libdorvex_core.a" \
  $(pkg-config --libs sqlite3 pugixml) -lcrypto -ldl -o "$build/ftps_upload"

work=$(mktemp -d /tmp/dorvex-ftps-bench-XXXXXX)
chmod 711 "$work"
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A login account that exists only in vsftpd's mount namespace.
user=dvxbench$$
password="bench pw $$"
uid=61900
mkdir -p "$work/home" "$work/empty" "$work/app/ftps-trust"
chown "$uid" "$work/home"
cp /etc/passwd "$work/passwd"
cp /etc/shadow "$work/shadow"
echo "$user:x:$uid:65534::$work/home:/bin/sh" >>"$work/passwd"
printf '%s' "$password" >"$work/pw"
echo "$user:$(openssl passwd -6 -in "$work/pw"):19000:0:99999:7:::" >>"$work/shadow"
rm -f "$work/pw"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
cp "$work/cert.pem" "$work/app/ftps-trust/127.0.0.1.pem"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
seccomp_sandbox=NO
isolate_network=NO
secure_chroot_dir=$work/empty
anonymous_enable=NO
local_enable=YES
write_enable=YES
chroot_local_user=YES
allow_writeable_chroot=YES
pam_service_name=vsftpd
pasv_enable=YES
pasv_min_port=$((port + 1))
pasv_max_port=$((port + 20))
ssl_enable=YES
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
CONF
unshare -m sh -c "mount --make-rprivate / && mount --bind '$work/passwd' /etc/passwd && \
  mount --bind '$work/shadow' /etc/shadow && exec vsftpd '$work/vsftpd.conf'" >"$work/vsftpd.log" 2>&1 &
pid=$!
sleep 1

head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/archive.bin"
# curl reads the credentials from a private config file, never from argv.
printf 'user = "%s:%s"\n' "$user" "$password" >"$work/curl.cfg"
chmod 600 "$work/curl.cfg"

# Each side runs $runs times, alternating; the best time and the largest peak RSS count.
runs=3
curl_s=999999 curl_kib=0 agent_s=999999 agent_kib=0
. bench/measure.sh
export DORVEX_APP_DIR="$work/app" DORVEX_BENCH_FTP_USER="$user" DORVEX_BENCH_FTP_PASSWORD="$password"
i=0
while [ $i -lt $runs ]; do
  measure curl curl -sS --ssl-reqd --cacert "$work/cert.pem" -K "$work/curl.cfg" -T "$work/archive.bin" \
    "ftp://127.0.0.1:$port/curl.bin"
  measure agent "$build/ftps_upload" "$work/archive.bin" "$port"
  i=$((i + 1))
done
cmp "$work/archive.bin" "$work/home/agent.bin"
ratio=$(awk "BEGIN { printf \"%.2f\", $agent_s / $curl_s }")
echo "best of $runs: curl $curl_s s, agent $agent_s s; agent / curl: $ratio (budget 1.20); agent peak RSS $((agent_kib / 1024)) MiB (budget 40)"
awk "BEGIN { exit !($agent_s <= 1.2 * $curl_s && $agent_kib < 40 * 1024) }"
