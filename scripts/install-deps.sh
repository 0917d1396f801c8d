#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, if any
# is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(cmake ninja-build g++ libasio-dev googletest libgtest-dev python3 python3-aiosmtpd locales
  libssl-dev libidn2-dev openssl media-types libcurl4-openssl-dev nlohmann-json3-dev python3-authlib python3-flask microsocks tinyproxy "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
