#!/usr/bin/env bash
# Builds the system and runs its main job for a person to watch.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
exec build/release/tools/halvo-run "$@"
