#!/usr/bin/env bash
# scripts/run.sh on an already built folder, on a private Xvfb: a guest started first says that the
# service comes with the host and waits for it, then opens its window; a second host says that its
# service did not start and leaves the first one's log alone. Everything listens on loopback only.
set -uo pipefail
root="$1"
built="$2"
work="$(mktemp -d)"
# Each run.sh runs in a session of its own, ended with everything it started (services, window).
groups=()
pids=()
cleanup() {
  for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FALHOU: $what"; failures=$((failures + 1)); fi
}
# Waits up to 60 s for a pattern in a file.
wait_for() {
  for _ in $(seq 600); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "--- $1:"; cat "$1"; return 1
}

Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5> "$work/display" 2> /dev/null &
pids+=($!)
wait_for "$work/display" '[0-9]' || exit 1
export DISPLAY=":$(cat "$work/display")"
# Nothing of this user's desktop: no session bus, a home of its own.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent NO_AT_BRIDGE=1 HOME="$work/home"
mkdir -p "$HOME"

# A port nobody listens on: the one a service took and gave back.
"$built/tools/signal-service/corvane-signal-service" --port 0 > "$work/probe" 2>&1 &
probe=$!
wait_for "$work/probe" '"port"' || exit 1
port="$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/probe")"
kill "$probe"; wait "$probe" 2>/dev/null

export CORVANE_DEMO_PORT="$port" CORVANE_DEMO_PORTAL_PORT=0 CORVANE_DEMO_DIR="$work/state" CORVANE_DEMO_BUILT="$built"
CORVANE_UI_PROBE="$work/guest-probe.json" setsid bash "$root/scripts/run.sh" guest < /dev/null > "$work/guest-out" 2>&1 &
groups+=($!)
check "the guest says that the service runs with the host" wait_for "$work/guest-out" "roda com o anfitrião"

CORVANE_UI_PROBE="$work/host-probe.json" setsid bash "$root/scripts/run.sh" host < /dev/null > "$work/host-out" 2>&1 &
groups+=($!)
check "the host starts its service" wait_for "$work/host-out" "Serviço de sinalização local em"
# Each window shows its support ID once its host task has registered with the service.
check "the host's window registers" wait_for "$work/host-probe.json" '"label":"[0-9][0-9][0-9] '
check "the guest then goes on and registers" wait_for "$work/guest-probe.json" '"label":"[0-9][0-9][0-9] '

bash "$root/scripts/run.sh" host < /dev/null > "$work/second-out" 2>&1
status=$?
check "a second host fails" test "$status" -ne 0
check "and says that its service did not start" grep -q "não iniciou na porta $port" "$work/second-out"
check "the first service's log is kept" grep -q '"port"' "$work/state/signal-service.log"
check "and holds nothing of the second" bash -c "! grep -q 'corvane-signal-service:' '$work/state/signal-service.log'"
check "no partial log is left behind" bash -c "! ls '$work/state'/signal-service.*.log 2>/dev/null | grep -q ."

exit $((failures > 0))
