#!/usr/bin/env bash
# Everything needed to run Corvane's tests on a fresh Debian 12 machine: packages, build, ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCORVANE_WERROR=ON
ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)"
