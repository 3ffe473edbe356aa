#!/usr/bin/env bash
# Builds the libFuzzer targets of the readers of outside input with clang and runs each for a bounded
# time (or number of runs), starting from the committed seeds. Fails when a target crashes or cannot be
# built.
#
#   scripts/run-fuzz.sh [build-folder]      (default build-fuzz)
#   FUZZ_SECONDS=60                          total running time shared by the targets
#   FUZZ_RUNS=10000000                       instead: this many runs for each target, no time limit
#   FUZZ_TARGETS="base64_fuzz json_reader_fuzz"   only these targets
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build-fuzz}"
total_seconds="${FUZZ_SECONDS:-60}"

# target, its test folder, its dictionary (- for none), and -max_len: one byte above the largest input
# its reader takes. The signalling connection takes WebSocket messages up to Beast's 16 MiB limit; a
# data channel carries messages up to 64 KiB (a file name and a Base64 chunk arrive inside one); a
# video track's packet sequence has no end, 1 MiB holds sequences of thousands of packets; the portal's
# replies are read up to 8 MiB.
all_targets=(
  "server_message_fuzz transport messages.dict 16777217"
  "control_message_fuzz transport messages.dict 65537"
  "transfer_message_fuzz transport messages.dict 65537"
  "file_name_fuzz transport - 65537"
  "json_reader_fuzz core json.dict 16777217"
  "base64_fuzz core - 65537"
  "peer_signal_fuzz webrtc signal.dict 16777217"
  "frame_assembler_fuzz webrtc - 1048576"
  "portal_reply_fuzz portal messages.dict 8388609"
)
targets=()
for entry in "${all_targets[@]}"; do
  name="${entry%% *}"
  if [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]]; then targets+=("$entry"); fi
done
(( ${#targets[@]} > 0 )) || { echo "run-fuzz: no target matches FUZZ_TARGETS" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF >/dev/null
names=()
for entry in "${targets[@]}"; do names+=("${entry%% *}"); done
cmake --build "$build" --target "${names[@]}"

seconds=$(( total_seconds / ${#targets[@]} ))
(( seconds > 0 )) || seconds=1
if [ -n "${FUZZ_RUNS:-}" ]; then limit=(-runs="$FUZZ_RUNS"); else limit=(-max_total_time="$seconds"); fi
failed=0
for entry in "${targets[@]}"; do
  read -r target folder dict max_len <<<"$entry"
  fuzz_dir="$root/tests/$folder/fuzz"
  exe="$build/tests/$folder/fuzz/$target"
  corpus="$build/fuzz/corpus/$target"
  log="$build/fuzz/$target.log"
  mkdir -p "$corpus"
  options=("${limit[@]}" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/fuzz/$target-")
  [ "$dict" = "-" ] || options+=(-dict="$fuzz_dir/$dict")
  # The first folder collects new inputs; the seeds are only read.
  if "$exe" "${options[@]}" "$corpus" "$fuzz_dir/seeds/${target%_fuzz}" >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
    elapsed="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
    echo "run-fuzz: $target: ${runs:-?} runs in ${elapsed:-?} s, no crash"
  else
    echo "run-fuzz: $target FAILED (log $log):"
    tail -n 60 "$log"
    failed=1
  fi
done
exit "$failed"
