#!/usr/bin/env bash
# Builds bench/md5_bench with each compiler and flag set the add-on ships
# with and prints its ratio against OpenSSL's MD5 (same process, same
# buffer). Needs g++, clang++ and libssl-dev.
#   bash bench/compilers.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The scalar MD5's sources: those of the md5 room without the kernels'
# dispatch and the striped digest, which needs the dispatch; md5_bench uses
# neither.
mapfile -t md5_sources < <(cd "$root" && node tools/engine-sources.js engine_md5_sources |
  grep -v -e dispatch -e striped_digest | sed "s|^|$root/|")

configs=("g++ -O2" "g++ -O3" "clang++ -O2" "clang++ -O3" "g++ -O2 -march=native")
for config in "${configs[@]}"; do
  read -r -a command <<<"$config"
  binary="$out/md5_bench_${#config}_$RANDOM"
  "${command[@]}" -std=c++17 -I"$root/src" -I"$root/bench" "$root/bench/md5_bench.cc" \
    "${md5_sources[@]}" -lcrypto -o "$binary"
  printf '%-24s %s\n' "$config" "$("$binary" | grep 'ratio')"
done
