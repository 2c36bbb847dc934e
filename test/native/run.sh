#!/usr/bin/env bash
# Builds the native core and its tests twice, plain and with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs both suites; any report fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

for variant in plain sanitized; do
  build="$root/build-native/$variant"
  options=(-DCMAKE_BUILD_TYPE=Release)
  if [ "$variant" = sanitized ]; then options+=(-DDLC_SANITIZE=ON); fi
  echo "== native tests ($variant)"
  cmake -S "$root/test/native" -B "$build" "${options[@]}" >/dev/null
  cmake --build "$build" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
done
