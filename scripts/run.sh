#!/usr/bin/env bash
# Runs Corvane on a fresh Debian 12 machine: installs the packages, builds, starts the local signalling
# service and opens the application's window connected to it (an X display is needed).
#
#   bash scripts/run.sh          the window of this computer, with its support ID and access code
#   bash scripts/run.sh guest    a second copy beside it, with data and runtime folders of its own
#
# CORVANE_DEMO_PORT (default 8765) is the service's port, 0 for any free one; CORVANE_DEMO_DIR (default
# ~/.local/state/corvane-demo) holds each copy's folders and the service's log. CORVANE_BUILD_DIR names
# the build folder (default build); with CORVANE_SKIP_BUILD=1 it is used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
role="${1:-host}"
case "$role" in
  host | guest) ;;
  *) echo "uso: bash scripts/run.sh [guest]" >&2; exit 2 ;;
esac
port="${CORVANE_DEMO_PORT:-8765}"
state="${CORVANE_DEMO_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/corvane-demo}"
build="${CORVANE_BUILD_DIR:-build}"

if [ "${CORVANE_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/install-deps.sh >/dev/null
  bash scripts/build.sh "$build" >/dev/null
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: a janela precisa de um servidor X (DISPLAY não está definido)" >&2
  exit 1
fi

# Each copy has its own settings (with a device UUID of its own: a fresh folder would derive the
# machine's) and its own runtime folder, whose single-instance lock lets two copies run on one machine.
data="$state/$role"
runtime="$data/runtime"
mkdir -p "$data/Corvane" "$runtime"
chmod 700 "$runtime"
if [ ! -f "$data/Corvane/settings.json" ]; then
  printf '{"deviceId":"%s"}' "$(cat /proc/sys/kernel/random/uuid)" > "$data/Corvane/settings.json"
fi

if [ "$role" = host ]; then
  log="$state/signal-service.log"
  "$build/tools/signal-service/corvane-signal-service" --port "$port" > "$log" 2>&1 &
  service=$!
  trap 'kill $service 2>/dev/null || true' EXIT
  # Its first line names the ports it took.
  until head -n 1 "$log" | grep -q '"port"'; do
    if ! kill -0 "$service" 2>/dev/null; then
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  port="$(head -n 1 "$log" | sed -n 's/.*"port":\([0-9]*\).*/\1/p')"
  echo "Serviço de sinalização local em ws://127.0.0.1:$port/signal (registro: $log)"
  echo "Em outro terminal: bash scripts/run.sh guest"
fi

APPDATA="$data" XDG_RUNTIME_DIR="$runtime" CORVNE_SIGNAL_URL="ws://127.0.0.1:$port/signal" \
  "$build/src/app/linux/corvane"
