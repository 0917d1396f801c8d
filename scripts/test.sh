#!/usr/bin/env bash
# Everything from a fresh Debian machine to a test report: installs what is
# missing, builds, runs every test: the Linux build's, then the Windows
# build's under Wine (TESSIVA_SKIP_WINDOWS=1 leaves those out).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
if [ "${TESSIVA_SKIP_WINDOWS:-0}" != 1 ]; then
  bash scripts/test-windows.sh
fi
