{
  "includes": ["engine.gypi"],
  "target_defaults": {
    "cflags_cc": ["-std=c++17"],
    "xcode_settings": {"CLANG_CXX_LANGUAGE_STANDARD": "c++17"},
    "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/std:c++17"]}}
  },
  "targets": [
    {
      # The salt alone, with another one from DLC_CHECKSUM_SALT at build time
      # (README): the rest of a build is the same whatever the salt.
      "target_name": "dlc_salt",
      "type": "static_library",
      "sources": ["<@(engine_salt_sources)"],
      "include_dirs": ["src"],
      "defines": ["<!@(node tools/salt-define.js)"],
      "cflags": ["-Wall", "-Wextra", "-Werror", "-fvisibility=hidden"],
      "xcode_settings": {
        "GCC_SYMBOLS_PRIVATE_EXTERN": "YES",
        "GCC_TREAT_WARNINGS_AS_ERRORS": "YES",
        "WARNING_CFLAGS": ["-Wall", "-Wextra"]
      }
    },
    {
      "target_name": "DLCChecksum",
      # The rooms in their layers' order (engine.gypi).
      "sources": [
        "<@(engine_md5_sources)", "<@(engine_platform_sources)", "<@(engine_dlc_sources)",
        "<@(engine_cache_sources)", "<@(engine_batch_sources)", "<@(addon_sources)"
      ],
      "include_dirs": ["src"],
      "dependencies": [
        "dlc_salt",
        "<!(node -p \"require('node-addon-api').targets\"):node_addon_api_except"
      ],
      "defines": [
        # Node-API 8: Node 18 and later, Electron-style shells from version 15.
        "NAPI_VERSION=8",
        "NODE_ADDON_API_DISABLE_DEPRECATED",
        # Without it, a worker thread being terminated or a process exiting
        # with calls in flight aborts the process.
        "NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS"
      ],
      "cflags": ["-Wall", "-Wextra", "-Werror", "-fvisibility=hidden"],
      "conditions": [
        ["OS=='win'", {
          "sources": ["<@(engine_platform_win_sources)"]
        }, {
          "sources": ["<@(engine_platform_unix_sources)"]
        }],
        ["OS=='linux'", {
          # A prebuilt binary must load on every distribution Node supports
          # (src/platform/README.md, "Compatibility rules").
          "sources": ["<@(engine_platform_linux_sources)"]
        }],
        ["target_arch=='x64'", {
          "dependencies": ["md5_avx2", "md5_avx512"],
          "defines": ["<@(kernel_defines)"]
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
