#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60), JOBS at a time
# (default 2), starting from the committed seed corpus, and fails on any
# finding. Build the targets first: cmake --preset fuzz && cmake --build --preset fuzz
# Usage: fuzz/run.sh [SECONDS] [JOBS]
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${2:-2}
bin=build/fuzz/fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_target() {
  local target=$1
  mkdir -p "$work/$target"
  # New inputs go to a scratch directory; the committed seeds stay as they are.
  if "$bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/$target-" "$work/$target" "fuzz/corpus/$target" \
      >"$work/$target.log" 2>&1; then
    echo "fuzz_$target: $(grep -o 'Done [0-9]* runs' "$work/$target.log")"
  else
    echo "fuzz_$target: FAILED"
    tail -40 "$work/$target.log"
    return 1
  fi
}

status=0
running=0
for target in state target combined reply header encoders; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
