#!/usr/bin/env bash
# install-deps.sh PACKAGE...: installs, with apt, those of the Debian packages
# named that this machine lacks; a name ending in :i386 first enables that
# architecture. Installing needs root.
set -euo pipefail

missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
((${#missing[@]})) || exit 0

echo "== installing: ${missing[*]}"
if ((EUID != 0)); then
  echo "install-deps: installing packages needs root (run as root, or with sudo)" >&2
  exit 1
fi
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
