#!/usr/bin/env bash
# The fleet's frame time in a real window: fleet_bench's fleet_window benchmarks on a private Xvfb,
# so with Mesa's llvmpipe. Further arguments go to the benchmark program.
#
#   bash bench/app/fleet_window_figures.sh [build-folder] [benchmark options]     (build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
run="$(mktemp -d)"
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$run"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$run/display" 2>/dev/null &
xvfb=$!
until [ -s "$run/display" ]; do sleep 0.05; done
# One program per variant: each opens its window and application object once. Now and then a run
# does not end (not yet understood); it is cut off and reported.
for variant in list:0/search:0 list:1/search:0 list:0/search:1 list:1/search:1; do
  DISPLAY=":$(cat "$run/display")" XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent" \
    timeout 120 "$build/bench/app/fleet_bench" --benchmark_filter="fleet_window/$variant/" "$@" ||
    echo "fleet_window/$variant: no figure within 120 s"
done
