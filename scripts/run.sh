#!/usr/bin/env bash
# Runs what exists of Corvane today on a fresh Debian 12 machine: the local signalling service and the
# session engine without a window (the engine driver), which prints every engine event as a JSON line
# and takes commands as JSON lines (tools/engine-driver/README.md).
#
#   bash scripts/run.sh          this computer as a host: starts the service, shows the support ID and code
#   bash scripts/run.sh guest    a second copy in another terminal, to connect to the first one
set -euo pipefail
cd "$(dirname "$0")/.."
role="${1:-host}"
port="${CORVANE_DEMO_PORT:-8765}"
state="${CORVANE_DEMO_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/corvane-demo}"

bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh build >/dev/null

# Each copy needs a data folder of its own, with a device UUID of its own.
data="$state/$role"
if [ ! -f "$data/Corvane/settings.json" ]; then
  mkdir -p "$data/Corvane"
  printf '{"deviceId":"%s"}' "$(cat /proc/sys/kernel/random/uuid)" > "$data/Corvane/settings.json"
fi

if [ "$role" = host ]; then
  build/tools/signal-service/corvane-signal-service --port "$port" \
    > "$state/signal-service.log" 2>&1 &
  service=$!
  trap 'kill $service 2>/dev/null || true' EXIT
  sleep 0.5
  echo "Serviço de sinalização local em ws://127.0.0.1:$port/signal (registro: $state/signal-service.log)"
  echo "Em outro terminal: bash scripts/run.sh guest"
  echo 'Comandos (uma linha JSON cada): {"command":"decide","requestId":"…","accept":true,"permissions":{"control":true}}'
else
  echo 'Comandos (uma linha JSON cada): {"command":"connect","code":"<ID de suporte>","accessCode":"<código>"}'
fi
# Both copies run on this machine: their sessions' ICE stays on loopback. The host shares the X display
# of DISPLAY and takes remote input there.
CORVNE_SIGNAL_URL="ws://127.0.0.1:$port/signal" build/tools/engine-driver/corvane-engine-driver \
  --data "$data" --name "Corvane ($role)" --ice-address 127.0.0.1
