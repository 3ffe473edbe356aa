#!/usr/bin/env bash
# Builds the libFuzzer targets of the wire-message readers with clang and runs each for a bounded
# time, starting from the committed seeds. Fails when a target crashes or cannot be built.
#
#   scripts/run-fuzz.sh [build-folder]      (default build-fuzz)
#   FUZZ_SECONDS=60                          total running time shared by the targets
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build-fuzz}"
total_seconds="${FUZZ_SECONDS:-60}"
targets=(server_message_fuzz control_message_fuzz transfer_message_fuzz portal_reply_fuzz)
# The tests/ folder of a target: its source, seeds and dictionary in tests/<module>/fuzz.
module_of() { [[ "$1" == portal_* ]] && echo portal || echo transport; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

seconds=$(( total_seconds / ${#targets[@]} ))
(( seconds > 0 )) || seconds=1
failed=0
for target in "${targets[@]}"; do
  fuzz_dir="$root/tests/$(module_of "$target")/fuzz"
  exe="$build/tests/$(module_of "$target")/fuzz/$target"
  corpus="$build/fuzz/corpus/$target"
  log="$build/fuzz/$target.log"
  mkdir -p "$corpus"
  # The first folder collects new inputs; the seeds are only read.
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -dict="$fuzz_dir/messages.dict" -artifact_prefix="$build/fuzz/$target-" \
      "$corpus" "$fuzz_dir/seeds/${target%_fuzz}" >"$log" 2>&1; then
    runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)"
    echo "run-fuzz: $target: ${runs:-?} runs in ${seconds} s, no crash"
  else
    echo "run-fuzz: $target FAILED (log $log):"
    tail -n 60 "$log"
    failed=1
  fi
done
exit "$failed"
