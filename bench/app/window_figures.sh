#!/usr/bin/env bash
# Figures of the window program, on a private Xvfb with the local signalling service on loopback:
# the time from exec to the first frame (the UI probe's first write), the resident memory once it is
# up, and the CPU the idle program uses while shown and while hidden.
#
#   bash bench/app/window_figures.sh [build-folder] [seconds per idle measure]     (build, 60)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
seconds="${2:-60}"
run="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$run/display" 2>/dev/null &
pids+=($!)
until [ -s "$run/display" ]; do sleep 0.05; done
export DISPLAY=":$(cat "$run/display")"

"$build/tools/signal-service/corvane-signal-service" --port 0 >"$run/service.log" 2>&1 &
pids+=($!)
until head -n 1 "$run/service.log" | grep -q '"port"'; do sleep 0.05; done
port="$(head -n 1 "$run/service.log" | sed -n 's/.*"port":\([0-9]*\).*/\1/p')"

mkdir -p "$run/data" "$run/runtime"
chmod 700 "$run/runtime"
start_ns=$(date +%s%N)
APPDATA="$run/data" XDG_RUNTIME_DIR="$run/runtime" CORVNE_SIGNAL_URL="ws://127.0.0.1:$port/signal" \
  CORVANE_UI_PROBE="$run/probe.json" "$build/src/app/linux/corvane" >"$run/app.log" 2>&1 &
app=$!
pids+=($app)
until [ -s "$run/probe.json" ]; do sleep 0.002; done
first_ns=$(date +%s%N)
echo "exec to first frame: $(( (first_ns - start_ns) / 1000000 )) ms"

# Registered, with its ID on screen.
until grep -q '"label":"[0-9][0-9][0-9] ' "$run/probe.json"; do sleep 0.1; done
echo "resident memory once up: $(awk '/VmRSS/ { print $2 }' /proc/$app/status) KiB ($(awk '/^Anonymous/ { print $2 }' /proc/$app/smaps_rollup) KiB of it anonymous)"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }
idle_cpu() {
  local before after
  before=$(cpu_ticks)
  sleep "$seconds"
  after=$(cpu_ticks)
  awk -v t=$(( after - before )) -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.2f %% of a core", 100 * t / hz / s }'
}
echo "idle CPU over $seconds s, shown: $(idle_cpu)"
# The main window by its title: the process also owns the tray's helper window, listed first.
window="$(xdotool search --pid "$app" --name '^Corvane' | head -n 1)"
xdotool windowunmap "$window"
echo "idle CPU over $seconds s, hidden: $(idle_cpu)"
if kill -0 "$app" 2>/dev/null; then echo "still up after $(( 2 * seconds )) s"; else echo "the program ended"; fi
