{
  "targets": [
    {
      "target_name": "DLCChecksum",
      "sources": [
        "src/module.cc", "src/conversion.cc", "src/worker.cc",
        "src/dlc.cc", "src/dlc_file.cc", "src/md5.cc"
      ],
      "dependencies": [
        "<!(node -p \"require('node-addon-api').targets\"):node_addon_api_except"
      ],
      "defines": [
        # Node-API 8: Node 18 and later, Electron-style shells from version 15.
        "NAPI_VERSION=8",
        "NODE_ADDON_API_DISABLE_DEPRECATED",
        # Without it, a worker thread being terminated or a process exiting
        # with calls in flight aborts the process.
        "NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS",
        # Another salt, from DLC_CHECKSUM_SALT at build time (README).
        "<!@(node tools/salt-define.js)"
      ],
      "cflags": ["-Wall", "-Wextra", "-Werror", "-fvisibility=hidden"],
      "conditions": [
        ["OS=='linux'", {
          # A prebuilt binary must load on every distribution Node supports:
          # no glibc symbol newer than 2.28 (see glibc_compat.cc).
          "sources": ["src/glibc_compat.cc"]
        }]
      ],
      "cflags_cc": ["-std=c++17", "-fvisibility=hidden"],
      "xcode_settings": {
        "CLANG_CXX_LANGUAGE_STANDARD": "c++17",
        "GCC_SYMBOLS_PRIVATE_EXTERN": "YES",
        "GCC_TREAT_WARNINGS_AS_ERRORS": "YES",
        "WARNING_CFLAGS": ["-Wall", "-Wextra"]
      },
      "msvs_settings": {
        "VCCLCompilerTool": {"AdditionalOptions": ["/std:c++17", "/utf-8"]}
      }
    }
  ]
}
