#!/usr/bin/env bash
# npm run prebuild: prebuilds/linux-x64, prebuilds/linux-arm64 and
# prebuilds/win32-x64, stripped and tagged for Node-API as node-gyp-build
# expects, all built on this machine (cross compilers from Debian:
# g++-aarch64-linux-gnu, g++-mingw-w64-x86-64). The Windows build needs the
# .def file of npm's node-api-headers: NODE_API_HEADERS names an unpacked
# copy, or one is fetched. Leaves no build/ folder, since node-gyp-build
# would prefer it to the prebuilds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
prebuildify=(node "$root/node_modules/prebuildify/bin.js" --napi --strip)

if [ -z "${NODE_API_HEADERS:-}" ]; then
  headers=$(mktemp -d)
  trap 'rm -rf "$headers"' EXIT
  tarball=$(cd "$headers" && npm pack -q node-api-headers@1 2>/dev/null | tail -1)
  tar -xzf "$headers/$tarball" -C "$headers" --strip-components=1
  export NODE_API_HEADERS=$headers
fi

# The cross compilers: installed where this runs as root with apt, else named.
tools=(aarch64-linux-gnu-g++ aarch64-linux-gnu-strip x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-dlltool
  x86_64-w64-mingw32-strip)
packages=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu g++-mingw-w64-x86-64)
missing=()
for tool in "${tools[@]}"; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing ${packages[*]} (missing: ${missing[*]})"
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${packages[@]}" >/dev/null
  else
    echo "npm run prebuild: missing ${missing[*]}." >&2
    echo "Install the cross compilers first (Debian, as root): apt-get install ${packages[*]}" >&2
    exit 1
  fi
fi

# The cross compilers as this script's PATH finds them: prebuildify puts
# node's own folder ahead of the PATH it is given.
rm -rf build
env CC="$(command -v aarch64-linux-gnu-gcc)" CXX="$(command -v aarch64-linux-gnu-g++)" LINK=aarch64-linux-gnu-g++ AR=aarch64-linux-gnu-ar \
  "${prebuildify[@]}" --arch=arm64 --strip-bin=aarch64-linux-gnu-strip
rm -rf build
"${prebuildify[@]}" --platform=win32 --arch=x64 --strip-bin=x86_64-w64-mingw32-strip \
  --node-gyp="$root/tools/platforms/build-win32.sh"
rm -rf build
"${prebuildify[@]}"
rm -rf build
find prebuilds -name '*.node' -exec ls -l {} +
