#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan, UBSan) in build/fuzz and runs each
# for a bounded number of runs, starting from its seed corpus in fuzz/corpus/<target>.
#   fuzz/run.sh                 20000 runs per target (FUZZ_RUNS), at most FUZZ_SECONDS each
#   FUZZ_RUNS=-1 FUZZ_SECONDS=12 fuzz/run.sh
#                               twelve seconds per target, however many runs that makes (CI)
#   fuzz/run.sh fuzz_json ...   only those targets
# New inputs found during a run go to a scratch corpus, never into the repository.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
runs="${FUZZ_RUNS:-20000}"
seconds="${FUZZ_SECONDS:-10}"

# -O1 with line tables only, as the sanitizer presets: quick to build, readable stacks.
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" >/dev/null
cmake --build "$build" --target velk_fuzzers -j2

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
printf '%-22s %10s %8s  %s\n' target runs seconds result
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  start=$(date +%s)
  if "$build/$target" -runs="$runs" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix="$scratch/$target-" -print_final_stats=1 \
       "$scratch/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    failed=1
  fi
  done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-22s %10s %8s  %s\n' "$target" "${done_runs:-?}" "$(( $(date +%s) - start ))" "$result"
  if [ "$result" = FAILED ]; then
    tail -n 40 "$log"
    for artifact in "$scratch/$target"-*; do
      [ -e "$artifact" ] && cp "$artifact" "$build/" && echo "crash input kept at $build/$(basename "$artifact")"
    done
  fi
done
exit $failed
