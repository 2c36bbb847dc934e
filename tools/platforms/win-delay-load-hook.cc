// Binds the add-on's Node-API imports to whichever executable loaded it.
//
// The import library names "node.exe", and the linker delay-loads it; when
// the first Node-API function is called, this hook answers the load of
// "node.exe" (compared without regard to case) with the running process
// itself, or with libnode.dll where the host is built on that. A host
// renamed to launcher.exe, as Electron-style shells are, then loads the
// add-on. MSVC builds get the same from node-gyp; this is the mingw-w64 one.
#include <windows.h>
// clang-format off
#include <delayimp.h>
// clang-format on

namespace {

FARPROC WINAPI load_host(unsigned event, PDelayLoadInfo info) {
  if (event != dliNotePreLoadLibrary || lstrcmpiA(info->szDll, "node.exe") != 0) return nullptr;
  HMODULE host = GetModuleHandleA("libnode.dll");
  if (host == nullptr) host = GetModuleHandleA(nullptr);
  return reinterpret_cast<FARPROC>(host);
}

}  // namespace

PfnDliHook __pfnDliNotifyHook2 = load_host;
