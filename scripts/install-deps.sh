#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a Debian machine.
set -euo pipefail
packages=(
  cmake ninja-build python3 curl
  # unshare and ip: each Wine test group in a network namespace of its own.
  util-linux iproute2
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine64 xvfb xauth xdotool imagemagick xcompmgr
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  googletest unicode-data libthai0 libthai-data nginx-light tinyproxy openssl osslsigncode
  # Stand-ins for the Windows UI fonts in the Wine prefix (tests/harness/winfonts.py).
  fonts-open-sans fonts-noto-ui-core fonts-noto-cjk python3-fonttools
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
