#!/usr/bin/env bash
# Installs the Debian packages the project needs; does nothing when they are present.
set -euo pipefail
packages=(cmake ninja-build g++ binutils clang libclang-rt-14-dev lld ccache pkg-config
          libace-dev libssl-dev openssl libsqlite3-dev sqlite3
          libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          sox libcli11-dev tftpd-hpa libedit-dev tmux dpkg-dev
          libcpp-httplib-dev libcurl4-openssl-dev chromium chromium-driver python3-selenium
          libasound2-dev alsa-utils ffmpeg tshark lintian help2man)
# Python's audioop is a second reference for the G.711 converters; the node
# exporter's textfile collector serves the media counters in their tests.
packages+=(python3 prometheus-node-exporter)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The tests start their own TFTP server on a loopback port; the system service
  # that the package may have started on install is not wanted.
  if [[ " ${missing[*]} " == *" tftpd-hpa "* ]] && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now tftpd-hpa >/dev/null 2>&1 || true
  fi
  # The same for the node exporter: the tests start their own on loopback.
  if [[ " ${missing[*]} " == *" prometheus-node-exporter "* ]] && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now prometheus-node-exporter >/dev/null 2>&1 || true
  fi
fi
