#!/usr/bin/env bash
# Builds the suite's Debian package, build/release/package/halvotsp_<version>_amd64.deb,
# with CPack from the install rules (programs in /usr/bin, the provider and media
# libraries and the codec plug-ins in /usr/lib/halvo, the service's systemd unit).
# Install it with: dpkg -i build/release/package/halvotsp_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
(cd build/release && cpack -G DEB -B "$PWD/package")
ls build/release/package/halvotsp_*_amd64.deb
