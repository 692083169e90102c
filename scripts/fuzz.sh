#!/usr/bin/env bash
# fuzz.sh <tree> <budget>: runs every fuzz target of a build tree, two at a time, within <budget>
# seconds of wall time in all: each target gets an equal share (at least 2 seconds). New inputs go
# to a scratch folder; seeds are read from tests/fuzz/corpus/<target>, tokens from
# tests/fuzz/<target>.dict.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$1 budget=$2
targets=("$tree"/tests/fuzz/*_fuzz)
seconds=$((budget * 2 / ${#targets[@]}))
[ "$seconds" -ge 2 ] || seconds=2
echo "fuzzing ${#targets[@]} targets for $seconds s each"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
run_one() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "$scratch/$name"
  local seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  # A target's dictionary of tokens, when it has one.
  [ -f "tests/fuzz/$name.dict" ] && seeds=("-dict=tests/fuzz/$name.dict" "${seeds[@]}")
  if ! "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/$name-" "$scratch/$name" "${seeds[@]}" >"$scratch/$name.log" 2>&1; then
    tail -40 "$scratch/$name.log"
    echo "fuzz target $name failed"
    return 1
  fi
  echo "fuzz $name: $(grep -o 'number_of_executed_units: [0-9]*' "$scratch/$name.log" | grep -o '[0-9]*') runs, ok"
}
export -f run_one
export scratch seconds
printf '%s\n' "${targets[@]}" | xargs -P 2 -I{} bash -c 'run_one "$@"' _ {}
