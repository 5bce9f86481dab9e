#!/usr/bin/env bash
# Runs fuzz targets of the fuzz preset, each for SECONDS, one after the other, from its
# committed corpus (tests/fuzz/corpus/<target>); inputs that add coverage go to
# build/fuzz/corpus/<target>, a failing input to build/fuzz/artifacts/<target>/. Exits non-zero
# on the first failure, naming the input and the command that replays it.
#
#   tests/fuzz/run.sh SECONDS TARGET...
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1
shift
bin=build/fuzz/tests/fuzz
status=0
for target in "$@"; do
  work=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target/
  mkdir -p "$work" "$artifacts"
  extra=()
  if [[ -f tests/fuzz/$target.dict ]]; then extra+=(-dict="tests/fuzz/$target.dict"); fi
  echo "== $target: ${seconds} s"
  # -timeout: an input running 10 s is a hang. The memory limits leave room for the largest
  # mask the loader takes (2048 x 2048 nodes) and nothing beyond.
  if ! "$bin/$target" "$work" "tests/fuzz/corpus/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$artifacts" \
      "${extra[@]}" 2> "build/fuzz/$target.log"; then
    tail -n 40 "build/fuzz/$target.log"
    echo "$target failed; replay with: $bin/$target $artifacts<file>" >&2
    status=1
    break
  fi
  grep -E '^stat::number_of_executed_units|^Done' "build/fuzz/$target.log" || true
done
exit $status
