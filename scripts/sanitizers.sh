#!/usr/bin/env bash
# Runs the test suite under the sanitizers, each in its own build folder, built with clang at
# -O1 with line tables (quick to build, readable stacks):
#   asan  the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)
#   tsan  the concurrency tests with ThreadSanitizer (build/tsan): the notification delivery
#         race, the catalog cache under parallel callers, local-metadata saves from several
#         threads and processes, parallel enumerations, the JSON-lines host's answers to calls
#         read while others are answered, shared texts, and the mount tests
# Usage: scripts/sanitizers.sh [asan|tsan]...   (both when none is named)
# Extra ctest arguments go in CTEST_ARGS, e.g. CTEST_ARGS="-R Parallel".
set -euo pipefail
cd "$(dirname "$0")/.."

suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(asan tsan)

status=0
for suite in "${suites[@]}"; do
  case "$suite" in
    asan|tsan) ;;
    *) echo "sanitizers: unknown suite '$suite' (asan or tsan)" >&2; exit 2 ;;
  esac
  start=$(date +%s)
  echo "== $suite: configure and build"
  cmake --preset "$suite" >/dev/null
  cmake --build --preset "$suite" -j2
  echo "== $suite: tests"
  # shellcheck disable=SC2086
  if ctest --preset "$suite" ${CTEST_ARGS:-}; then
    result=passed
  else
    result=FAILED
    status=1
  fi
  echo "== $suite: $result in $(( $(date +%s) - start )) s"
done
exit $status
