#!/usr/bin/env bash
# scripts/run.sh on an already built folder: a guest started first says that the service comes with the
# host and waits for it; a second host says that its service did not start and leaves the first one's
# log alone. Everything listens on loopback only.
set -uo pipefail
root="$1"
built="$2"
work="$(mktemp -d)"
pids=()
# The end of their input ends the drivers and so each run.sh, whose host stops its service.
cleanup() {
  exec 3>&- 4>&- 2>/dev/null
  for _ in $(seq 100); do
    alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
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
# Waits up to 20 s for a pattern in a file.
wait_for() {
  for _ in $(seq 200); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "--- $1:"; cat "$1"; return 1
}

# A port nobody listens on: the one a service took and gave back.
"$built/tools/signal-service/corvane-signal-service" --port 0 > "$work/probe" 2>&1 &
probe=$!
wait_for "$work/probe" '"port"' || exit 1
port="$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/probe")"
kill "$probe"; wait "$probe" 2>/dev/null

export CORVANE_DEMO_PORT="$port" CORVANE_DEMO_DIR="$work/state" CORVANE_DEMO_BUILT="$built"
mkfifo "$work/guest-in" "$work/host-in"
bash "$root/scripts/run.sh" guest < "$work/guest-in" > "$work/guest-out" 2>&1 &
pids+=($!)
exec 3> "$work/guest-in"
check "the guest says that the service runs with the host" wait_for "$work/guest-out" "roda com o anfitrião"

bash "$root/scripts/run.sh" host < "$work/host-in" > "$work/host-out" 2>&1 &
pids+=($!)
exec 4> "$work/host-in"
check "the host starts its service" wait_for "$work/host-out" "Serviço de sinalização local em"
check "the guest then goes on and registers" wait_for "$work/guest-out" '"event":"HostPresence"'

bash "$root/scripts/run.sh" host < /dev/null > "$work/second-out" 2>&1
status=$?
check "a second host fails" test "$status" -ne 0
check "and says that its service did not start" grep -q "não iniciou na porta $port" "$work/second-out"
check "the first service's log is kept" grep -q '"port"' "$work/state/signal-service.log"
check "and holds nothing of the second" bash -c "! grep -q 'corvane-signal-service:' '$work/state/signal-service.log'"
check "no partial log is left behind" bash -c "! ls '$work/state'/signal-service.*.log 2>/dev/null | grep -q ."

exit $((failures > 0))
