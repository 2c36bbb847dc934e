#!/usr/bin/env bash
# Builds the native core and its tests with g++ and with clang++, each plain
# and with AddressSanitizer and UndefinedBehaviorSanitizer, and runs the four
# suites; any failure or report fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# LeakSanitizer runs on Linux only.
leaks=$([ "$(uname -s)" = Linux ] && echo 1 || echo 0)

for compiler in g++ clang++; do
  for variant in plain sanitized; do
    build="$root/build-native/$compiler-$variant"
    options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler")
    if [ "$variant" = sanitized ]; then options+=(-DDLC_SANITIZE=ON); fi
    echo "== [$SECONDS s] native tests ($compiler, $variant)"
    cmake -S "$root/test/native" -B "$build" "${options[@]}" >/dev/null
    cmake --build "$build" -j "$jobs"
    ASAN_OPTIONS=detect_leaks=$leaks:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$build" --output-on-failure -j "$jobs"
  done
done
