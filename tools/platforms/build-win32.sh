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
mapfile -t sources < <(grep -o '"src/[a-z0-9_]*\.cc"' binding.gyp | tr -d '"')
salt=$(node tools/salt-define.js)

mkdir -p build/Release
# Node-API imports from "node.exe", delay-loaded: the hook binds them to the
# host process at the first call.
x86_64-w64-mingw32-dlltool -d "$headers/def/node_api.def" -D node.exe -y build/node-api-delay.a
"$cxx" -std=c++17 -O2 -shared -static -s -Wall -Wextra -Werror \
  -DNAPI_VERSION=8 -DNODE_ADDON_API_DISABLE_DEPRECATED -DNODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS \
  -DNAPI_CPP_EXCEPTIONS ${salt:+"-D$salt"} \
  -I"$headers/include" -I"$(node -p "require('node-addon-api').include_dir")" \
  "${sources[@]}" "$here/win-delay-load-hook.cc" \
  -o build/Release/DLCChecksum.node build/node-api-delay.a
