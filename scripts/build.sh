#!/usr/bin/env bash
# Configures and builds Corvane in the folder given as $1 (default: build). Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
# -g1: function names and line tables (backtraces, profiles, file:line), not the variables' debug
# information, which made the build take about 40% longer.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "$@"
cmake --build "$dir" --parallel "$(nproc)"
