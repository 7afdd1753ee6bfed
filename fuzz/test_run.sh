#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that fuzz/run.sh keeps the input behind a finding: fuzzes the target
# with a planted fault and requires a failing exit, a printed path under the
# build directory and, at that path, an input that starts with the sync byte.
# Usage: fuzz/test_run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
rm -rf "$build/fuzz-findings/planted"

if output=$(NORVAK_QEL_FUZZ_BUILD=$build fuzz/run.sh 60 1 planted); then
  echo "run.sh passed a target that fails on purpose"
  exit 1
fi
path=$(sed -n 's/^fuzz_planted: failing input kept in //p' <<<"$output")
if [ -z "$path" ]; then
  printf '%s\n' "$output"
  echo "run.sh printed no path for the failing input"
  exit 1
fi
case $path in
  "$build"/fuzz-findings/planted/crash-*) ;;
  *) echo "failing input outside the build directory's findings: $path"; exit 1 ;;
esac
first=$(od -An -tx1 -N1 "$path" | tr -d ' ')
if [ "$first" != ee ]; then
  echo "$path does not hold the failing input (first byte '$first')"
  exit 1
fi
echo "failing input kept: $path"
