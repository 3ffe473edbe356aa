#!/usr/bin/env bash
# Runs Corvane on a fresh Debian 12 machine: installs the packages, builds, starts the local signalling
# service and the local manager portal, and opens the application's window connected to them (an X
# display is needed).
#
#   bash scripts/run.sh          the window of this computer, with its support ID and access code
#   bash scripts/run.sh guest    a second copy in another terminal, with data and runtime folders of its own
#
# CORVANE_DEMO_PORT (default 8765) is the signalling service's port and CORVANE_DEMO_PORTAL_PORT (default
# 8766) the portal's, 0 for any free one; CORVANE_DEMO_DIR holds each copy's folders and the services'
# logs; CORVANE_DEMO_BUILT names a folder built already (installing and building are then skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
role="${1:-host}"
case "$role" in
  host | guest) ;;
  *) echo "uso: bash scripts/run.sh [guest]" >&2; exit 2 ;;
esac
port="${CORVANE_DEMO_PORT:-8765}"
portal_port="${CORVANE_DEMO_PORTAL_PORT:-8766}"
state="${CORVANE_DEMO_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/corvane-demo}"
built="${CORVANE_DEMO_BUILT:-}"

if [ -z "$built" ]; then
  echo "Preparando: pacotes, depois a compilação (a primeira vez leva alguns minutos)…"
  bash scripts/install-deps.sh
  bash scripts/build.sh build
  built=build
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: a janela precisa de um servidor X (DISPLAY não está definido)" >&2
  exit 1
fi

listening() { ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; }
# The port a local service took, from the first line of its log: {"controlPort":…,"port":…}.
port_in() { head -n 1 "$1" | sed -n 's/.*"port":\([0-9]*\).*/\1/p'; }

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
  # The log of a service already running stays as it is until this one listens.
  starting="$(mktemp "$state/signal-service.XXXXXX.log")"
  "$built/tools/signal-service/corvane-signal-service" --port "$port" > "$starting" 2>&1 &
  service=$!
  trap 'kill $service ${portal:-} 2>/dev/null || true' EXIT
  # Its first line names its ports once it listens; it ends at once when it cannot. However long a
  # busy machine makes that take, one of the two comes.
  until grep -q '"port"' "$starting" || ! kill -0 "$service" 2>/dev/null; do sleep 0.1; done
  if ! grep -q '"port"' "$starting"; then
    echo "O serviço de sinalização local não iniciou na porta $port:" >&2
    sed 's/^/  /' "$starting" >&2
    echo "Já há um anfitrião (bash scripts/run.sh) em execução? Use-o, ou escolha outra porta com CORVANE_DEMO_PORT." >&2
    rm -f "$starting"
    exit 1
  fi
  mv "$starting" "$state/signal-service.log"
  port="$(port_in "$state/signal-service.log")"
  # The local manager portal beside it (tools/portal-service/README.md).
  "$built/tools/portal-service/corvane-portal-service" --port "$portal_port" \
    --signal-url "ws://127.0.0.1:$port/signal" > "$state/portal-service.log" 2>&1 &
  portal=$!
  until grep -q '"port"' "$state/portal-service.log" || ! kill -0 "$portal" 2>/dev/null; do sleep 0.1; done
  portal_port="$(port_in "$state/portal-service.log")"
  echo "Serviço de sinalização local em ws://127.0.0.1:$port/signal (registro: $state/signal-service.log)"
  echo "Portal do gestor local em http://127.0.0.1:$portal_port, gestor@exemplo.com.br / senha123 (registro: $state/portal-service.log)"
  echo "Em outro terminal: bash scripts/run.sh guest"
elif ! listening; then
  echo "O serviço de sinalização local roda com o anfitrião: inicie antes, em outro terminal, bash scripts/run.sh"
  echo "Aguardando o serviço na porta $port…"
  until listening; do sleep 0.5; done
fi
if [ "$role" = guest ] && [ -s "$state/portal-service.log" ]; then
  # The port the host's portal took (CORVANE_DEMO_PORTAL_PORT may be 0).
  portal_port="$(port_in "$state/portal-service.log")"
fi

# Both copies run on this machine: their sessions' ICE stays on loopback.
APPDATA="$data" XDG_RUNTIME_DIR="$runtime" CORVANE_ICE_ADDRESSES=127.0.0.1 CORVNE_SIGNAL_URL="ws://127.0.0.1:$port/signal" \
  CORVNE_PORTAL_URL="http://127.0.0.1:$portal_port" "$built/src/app/linux/corvane"
