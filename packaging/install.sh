#!/usr/bin/env bash
# Install step of the agent: creates the application directory and, once, the key under which
# stored secrets are encrypted (16 random characters, readable by root only). Safe to run again:
# an existing key is kept, since replacing it would make every stored password unreadable.
#
#   packaging/install.sh [APP_DIR]      (default /opt/dorvex, or $DORVEX_APP_DIR)
set -euo pipefail

app_dir="${1:-${DORVEX_APP_DIR:-/opt/dorvex}}"
umask 077
mkdir -p "$app_dir" "$app_dir/logs"
chmod 0755 "$app_dir"

key_file="$app_dir/secret.key"
if [ ! -s "$key_file" ]; then
  # 12 random bytes are 16 Base64 characters; '/' and '+' are fine in the key.
  head -c 12 /dev/urandom | base64 | tr -d '\n' > "$key_file.tmp"
  chmod 0600 "$key_file.tmp"
  mv "$key_file.tmp" "$key_file"
fi
chown root:root "$key_file" 2>/dev/null || true
chmod 0600 "$key_file"
