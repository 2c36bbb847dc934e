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

# The sources and definitions of binding.gyp; a salt from DLC_CHECKSUM_SALT.
# Each multi-buffer kernel is built alone with its own instruction-set flag,
# as binding.gyp's kernel targets are.
mapfile -t sources < <(grep -o '"src/[a-z0-9_]*\.cc"' binding.gyp | tr -d '"' | grep -v '^src/md5_avx')
salt=$(node tools/salt-define.js)
common=(-std=c++17 -O2 -Wall -Wextra -Werror -DDLC_CHECKSUM_X86_KERNELS)
# Windows aligns the stack to 16 bytes only, and GCC spills vector registers
# with aligned moves: the assembler makes them unaligned ones.
kernel=(-Wa,-muse-unaligned-vector-move)
mkdir -p build/kernels
"$cxx" "${common[@]}" "${kernel[@]}" -O3 -mavx2 -c src/md5_avx2.cc -o build/kernels/md5_avx2.o
"$cxx" "${common[@]}" "${kernel[@]}" -mavx512f -c src/md5_avx512.cc -o build/kernels/md5_avx512.o

mkdir -p build/Release
# Node-API imports from "node.exe", delay-loaded: the hook binds them to the
# host process at the first call.
x86_64-w64-mingw32-dlltool -d "$headers/def/node_api.def" -D node.exe -y build/node-api-delay.a
"$cxx" "${common[@]}" -shared -static -s \
  -DNAPI_VERSION=8 -DNODE_ADDON_API_DISABLE_DEPRECATED -DNODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS \
  -DNAPI_CPP_EXCEPTIONS ${salt:+"-D$salt"} \
  -I"$headers/include" -I"$(node -p "require('node-addon-api').include_dir")" \
  "${sources[@]}" "$here/win-delay-load-hook.cc" build/kernels/md5_avx2.o build/kernels/md5_avx512.o \
  -o build/Release/DLCChecksum.node build/node-api-delay.a
