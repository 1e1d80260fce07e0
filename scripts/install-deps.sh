#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent and quick when
# everything is already there: apt-get runs only for what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang libfuzzer-14-dev
  libcurl4-openssl-dev libssl-dev libsqlite3-dev nlohmann-json3-dev libpugixml-dev libssh2-1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  procps psmisc time hyperfine openssl sqlite3 zip unzip p7zip-full tzdata python3
  mariadb-server mariadb-client mariadb-backup openssh-server postgresql vsftpd
  libargon2-dev putty-tools python3-botocore python3-dropbox python3-googleapi
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Storage emulators for the tests and the demo (s3rver, Azurite), pinned by the lockfile in tests/peers.
peers="$(cd "$(dirname "$0")/.." && pwd)/tests/peers"
if [[ ! -f "$peers/node_modules/.package-lock.json" || "$peers/package-lock.json" -nt "$peers/node_modules/.package-lock.json" ]]; then
  if ! command -v npm >/dev/null; then
    echo "Installing: nodejs npm"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends nodejs npm
  fi
  echo "Installing the storage emulators in tests/peers"
  (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
fi
