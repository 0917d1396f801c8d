#!/usr/bin/env bash
# Configures and builds into build/ (checked build: sanitizers on). Under CI
# (the environment variable CI set) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ -z "${CI:-}" ] || werror=ON
cmake -S . -B build -G Ninja -DTESSIVA_WERROR=$werror >/dev/null
cmake --build build
