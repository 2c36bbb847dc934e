{
  "target_defaults": {
    "cflags_cc": ["-std=c++17"],
    "xcode_settings": {"CLANG_CXX_LANGUAGE_STANDARD": "c++17"},
    "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/std:c++17"]}}
  },
  "targets": [
    {
      "target_name": "DLCChecksum",
      "sources": [
        "src/module.cc", "src/conversion.cc", "src/worker.cc", "src/batch_worker.cc",
        "src/dlc.cc", "src/dlc_file.cc", "src/md5.cc", "src/md5_dispatch.cc",
        "src/lane_set.cc", "src/checksum_batch.cc"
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
        ["target_arch=='x64'", {
          "dependencies": ["md5_avx2", "md5_avx512"],
          "defines": ["DLC_CHECKSUM_X86_KERNELS"]
        }],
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
  ],
  "conditions": [
    ["target_arch=='x64'", {
      "targets": [
        # Each multi-buffer MD5 kernel alone with its instruction-set flags, so
        # that no other code is built for a CPU it may not run on. x64 only.
        {
          "target_name": "md5_avx2",
          "type": "static_library",
          "sources": ["src/md5_avx2.cc"],
          "defines": ["DLC_CHECKSUM_X86_KERNELS"],
          "cflags": ["-mavx2", "-O3", "-fvisibility=hidden", "-Wall", "-Wextra", "-Werror"],
          "xcode_settings": {"OTHER_CPLUSPLUSFLAGS": ["-mavx2"]},
          "msvs_settings": {"VCCLCompilerTool": {"EnableEnhancedInstructionSet": "5"}}
        },
        {
          "target_name": "md5_avx512",
          "type": "static_library",
          "sources": ["src/md5_avx512.cc"],
          "defines": ["DLC_CHECKSUM_X86_KERNELS"],
          "cflags": ["-mavx512f", "-fvisibility=hidden", "-Wall", "-Wextra", "-Werror"],
          "xcode_settings": {"OTHER_CPLUSPLUSFLAGS": ["-mavx512f"]},
          "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/arch:AVX512"]}}
        }
      ]
    }]
  ]
}
