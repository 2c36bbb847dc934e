#!/usr/bin/env bash
# Builds build/Release/DLCChecksum.node for win32-x64 with mingw-w64, in the
# package folder it is run from. Stands in for node-gyp when prebuildify
# targets win32 (prebuildify --node-gyp=this script); its arguments are
# node-gyp's and are ignored. Needs NODE_API_HEADERS: an unpacked
# node-api-headers package, whose .def file gives the import library.
set -euo pipefail
headers=${NODE_API_HEADERS:?set NODE_API_HEADERS to an unpacked node-api-headers package}
here=$(cd "$(dirname "$0")" && pwd)
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}

# The sources and kernels of engine.gypi, the one build description, and
# binding.gyp's definitions; a salt from DLC_CHECKSUM_SALT. Each multi-buffer
# kernel is built alone with its own instruction-set flags.
list() { node tools/engine-sources.js "$@"; }
mapfile -t sources < <(list engine_md5_sources engine_platform_sources engine_platform_win_sources \
  engine_dlc_sources engine_salt_sources engine_cache_sources engine_batch_sources addon_sources)
mapfile -t defines < <(list kernel_defines | sed 's/^/-D/')
mapfile -t mingw < <(list kernel_mingw_flags)
salt=$(node tools/salt-define.js)
common=(-std=c++17 -O2 -Wall -Wextra -Werror -Isrc "${defines[@]}")
mkdir -p build/kernels
kernels=()
for kernel in avx2 avx512; do
  mapfile -t flags < <(list "kernel_${kernel}_flags")
  source=$(list "kernel_${kernel}_sources")
  "$cxx" "${common[@]}" "${mingw[@]}" "${flags[@]}" -c "$source" -o "build/kernels/$kernel.o"
  kernels+=("build/kernels/$kernel.o")
done

# The other sources, as many at once as node-gyp would compile (JOBS, else
# one a core), each into an object named by its place in the list. The
# flags go to the compilers one a line (none holds a newline).
addon=(-DNAPI_VERSION=8 -DNODE_ADDON_API_DISABLE_DEPRECATED -DNODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS
  -DNAPI_CPP_EXCEPTIONS ${salt:+"-D$salt"}
  -I"$headers/include" -I"$(node -p "require('node-addon-api').include_dir")")
jobs=${JOBS:-$(nproc)}
[ "${jobs^^}" = MAX ] && jobs=$(nproc)
mkdir -p build/objects
objects=()
pairs=()
for source in "${sources[@]}" "$here/win-delay-load-hook.cc"; do
  pairs+=("${#objects[@]}" "$source")
  objects+=("build/objects/${#objects[@]}.o")
done
printf '%s\0' "${pairs[@]}" |
  CXX_BIN=$cxx FLAGS=$(printf '%s\n' "${common[@]}" "${addon[@]}") xargs -0 -n 2 -P "$jobs" bash -c '
    mapfile -t flags <<<"$FLAGS"
    "$CXX_BIN" "${flags[@]}" -c "$2" -o "build/objects/$1.o"' compile

mkdir -p build/Release
# Node-API imports from "node.exe", delay-loaded: the hook binds them to the
# host process at the first call.
x86_64-w64-mingw32-dlltool -d "$headers/def/node_api.def" -D node.exe -y build/node-api-delay.a
"$cxx" -shared -static -s "${objects[@]}" "${kernels[@]}" \
  -o build/Release/DLCChecksum.node build/node-api-delay.a
