#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the packages and their checks, and the
# demo need, only when some are missing. Run as root (or with sudo available).
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev libxcb1-dev libgtest-dev
      libgmock-dev libbenchmark-dev fonts-dejavu-core fonts-liberation2 fontconfig clang clang-format
      libssl-dev
      libclang-rt-14-dev xvfb xauth xdotool
      help2man dpkg-dev file lintian desktop-file-utils appstream man-db bash-completion
      libglib2.0-bin)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
