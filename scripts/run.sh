#!/usr/bin/env bash
# Runs what exists of Corvane today on a fresh Debian 12 machine: the local signalling service and the
# session engine without a window (the engine driver), which prints every engine event as a JSON line
# and takes commands as JSON lines (tools/engine-driver/README.md).
#
#   bash scripts/run.sh          this computer as a host: starts the service, shows the support ID and code
#   bash scripts/run.sh guest    a second copy in another terminal, to connect to the first one
#
# CORVANE_DEMO_PORT (default 8765) is the service's port, CORVANE_DEMO_DIR the folder of the copies' data
# and of the service's log; CORVANE_DEMO_BUILT names a folder built already (installing and building
# are then skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
role="${1:-host}"
port="${CORVANE_DEMO_PORT:-8765}"
state="${CORVANE_DEMO_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/corvane-demo}"
built="${CORVANE_DEMO_BUILT:-}"

if [ -z "$built" ]; then
  echo "Preparando: pacotes, depois a compilação (a primeira vez leva alguns minutos)…"
  bash scripts/install-deps.sh
  bash scripts/build.sh build
  built=build
fi

listening() { ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; }

# Each copy needs a data folder of its own, with a device UUID of its own.
data="$state/$role"
if [ ! -f "$data/Corvane/settings.json" ]; then
  mkdir -p "$data/Corvane"
  printf '{"deviceId":"%s"}' "$(cat /proc/sys/kernel/random/uuid)" > "$data/Corvane/settings.json"
fi

if [ "$role" = host ]; then
  # The log of a service already running stays as it is until this one listens.
  starting="$(mktemp "$state/signal-service.XXXXXX.log")"
  "$built/tools/signal-service/corvane-signal-service" --port "$port" > "$starting" 2>&1 &
  service=$!
  trap 'kill $service ${portal:-} 2>/dev/null || true' EXIT
  # Its first line names its ports once it listens; it ends at once when it cannot.
  for _ in $(seq 100); do
    if grep -q '"port"' "$starting" || ! kill -0 "$service" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if ! grep -q '"port"' "$starting"; then
    echo "O serviço de sinalização local não iniciou na porta $port:" >&2
    sed 's/^/  /' "$starting" >&2
    echo "Já há um anfitrião (bash scripts/run.sh) em execução? Use-o, ou escolha outra porta com CORVANE_DEMO_PORT." >&2
    rm -f "$starting"
    exit 1
  fi
  mv "$starting" "$state/signal-service.log"
  # The local manager portal beside it (tools/portal-service/README.md).
  portal_port="${CORVANE_DEMO_PORTAL_PORT:-8766}"
  "$built/tools/portal-service/corvane-portal-service" --port "$portal_port" \
    --signal-url "ws://127.0.0.1:$port/signal" > "$state/portal-service.log" 2>&1 &
  portal=$!
  echo "Serviço de sinalização local em ws://127.0.0.1:$port/signal (registro: $state/signal-service.log)"
  echo "Portal do gestor local em http://127.0.0.1:$portal_port, gestor@exemplo.com.br / senha123 (registro: $state/portal-service.log)"
  echo "Em outro terminal: bash scripts/run.sh guest"
  echo 'Comandos (uma linha JSON cada): {"command":"decide","requestId":"…","accept":true,"permissions":{"control":true}}'
else
  if ! listening; then
    echo "O serviço de sinalização local roda com o anfitrião: inicie antes, em outro terminal, bash scripts/run.sh"
    echo "Aguardando o serviço na porta $port…"
    until listening; do sleep 0.5; done
  fi
  echo 'Comandos (uma linha JSON cada): {"command":"connect","code":"<ID de suporte>","accessCode":"<código>"}'
fi
# Both copies run on this machine: their sessions' ICE stays on loopback. The host shares the X display
# of DISPLAY and takes remote input there.
CORVNE_SIGNAL_URL="ws://127.0.0.1:$port/signal" "$built/tools/engine-driver/corvane-engine-driver" \
  --data "$data" --name "Corvane ($role)" --ice-address 127.0.0.1
