#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs fuzz targets for SECONDS each (default 60), JOBS at a time (default 2),
# starting from the committed seed corpus, and fails on any finding. TARGETs
# default to every target the build lists in BUILD/fuzz/targets.txt. Build
# them first:
#   cmake --preset fuzz && cmake --build --preset fuzz
# Usage: fuzz/run.sh [SECONDS] [JOBS] [TARGET...]
# NORVAK_QEL_FUZZ_BUILD names another build directory (default build/fuzz).
#
# An input that makes a target fail is kept, and its path printed, as
# BUILD/fuzz-findings/TARGET/crash-<sha1> (or leak-, timeout-, oom-): the
# scratch corpus goes away when the script ends, the finding must not.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))
targets=("$@")
build=${NORVAK_QEL_FUZZ_BUILD:-build/fuzz}
bin=$build/fuzz
if [ ${#targets[@]} -eq 0 ]; then
  if [ ! -f "$bin/targets.txt" ]; then
    echo "no $bin/targets.txt: configure and build the fuzz targets first" >&2
    exit 2
  fi
  mapfile -t targets <"$bin/targets.txt"
fi
findings=$build/fuzz-findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_target() {
  local target=$1
  mkdir -p "$work/$target" "$findings/$target"
  # New inputs go to a scratch directory; the committed seeds stay as they are.
  local corpora=("$work/$target")
  if [ -d "fuzz/corpus/$target" ]; then
    corpora+=("fuzz/corpus/$target")
  fi
  if "$bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$findings/$target/" "${corpora[@]}" >"$work/$target.log" 2>&1; then
    echo "fuzz_$target: $(grep -o 'Done [0-9]* runs' "$work/$target.log")"
  else
    echo "fuzz_$target: FAILED"
    tail -40 "$work/$target.log"
    local artifact
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$work/$target.log" | tail -1)
    if [ -n "$artifact" ]; then
      echo "fuzz_$target: failing input kept in $artifact"
    fi
    return 1
  fi
}

status=0
running=0
for target in "${targets[@]}"; do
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
