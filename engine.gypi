# The one build description of the engine: its sources room by room, in the
# order of the rooms' layers (src/*/README.md), and each multi-buffer kernel
# with its own instruction-set flags. binding.gyp includes it;
# cmake/engine.cmake reads it for the native tests and benchmarks, and
# tools/engine-sources.js for the shell scripts. Plain JSON but for these
# whole-line comments, so that all three can read it.
#
# The kernels are built with -O3 whatever the rest of a build uses: node-gyp
# and the native tests build everything -O3, the Windows cross-build -O2,
# where GCC 12 runs the AVX2 kernel 13% and the AVX-512 one 7% slower
# (lanes_bench built as RelWithDebInfo, against Release).
{
  "variables": {
    "engine_md5_sources": [
      "src/md5/md5.cc", "src/md5/transform.cc", "src/md5/digest.cc", "src/md5/kernel_scalar.cc",
      "src/md5/dispatch.cc", "src/md5/striped_digest.cc"
    ],
    "engine_platform_sources": ["src/platform/errors.cc"],
    "engine_platform_unix_sources": [
      "src/platform/unix/file.cc", "src/platform/unix/identity.cc", "src/platform/unix/path.cc",
      "src/platform/unix/durable.cc", "src/platform/unix/trust.cc", "src/platform/unix/memory.cc",
      "src/platform/unix/disk.cc", "src/platform/unix/thread.cc"
    ],
    "engine_platform_linux_sources": ["src/platform/unix/glibc_compat.cc"],
    "engine_platform_win_sources": [
      "src/platform/win/file.cc", "src/platform/win/identity.cc", "src/platform/win/path.cc",
      "src/platform/win/durable.cc", "src/platform/win/memory.cc",
      "src/platform/win/disk.cc", "src/platform/win/thread.cc"
    ],
    "engine_dlc_sources": [
      "src/dlc/dlc.cc", "src/dlc/feed.cc", "src/dlc/dlc_file.cc", "src/dlc/failure.cc"
    ],
    "engine_salt_sources": ["src/dlc/salt.cc"],
    "engine_cache_sources": [
      "src/cache/arena.cc", "src/cache/cache_table.cc", "src/cache/cache_file.cc", "src/cache/verification_cache.cc"
    ],
    "engine_batch_sources": ["src/batch/kernel_choice.cc", "src/batch/lane_set.cc", "src/batch/lane_file.cc", "src/batch/disk_choice.cc",
      "src/batch/disk_timer.cc", "src/batch/file_slots.cc", "src/batch/progress_tally.cc",
      "src/batch/checksum_batch.cc", "src/batch/batch_threads.cc", "src/batch/background_pacer.cc"],
    "addon_sources": [
      "src/addon/addon.cc", "src/addon/checksum.cc", "src/addon/batch.cc", "src/addon/batch_options.cc",
      "src/addon/dlc_object.cc", "src/addon/worker_control.cc", "src/addon/failure_error.cc",
      "src/addon/streaming_checksum.cc", "src/addon/batch_thread_work.cc"
    ],
    "kernel_avx2_sources": ["src/md5/kernel_avx2.cc"],
    "kernel_avx2_flags": ["-mavx2", "-O3"],
    "kernel_avx512_sources": ["src/md5/kernel_avx512.cc"],
    "kernel_avx512_flags": ["-mavx512f", "-O3"],
    "kernel_defines": ["DLC_CHECKSUM_X86_KERNELS"],
    "kernel_mingw_flags": ["-Wa,-muse-unaligned-vector-move"]
  },
  "conditions": [
    ["target_arch=='x64'", {
      "targets": [
        {
          "target_name": "md5_avx2",
          "type": "static_library",
          "sources": ["<@(kernel_avx2_sources)"],
          "defines": ["<@(kernel_defines)"],
          "include_dirs": ["src"],
          "cflags": ["<@(kernel_avx2_flags)", "-fvisibility=hidden", "-Wall", "-Wextra", "-Werror"],
          "xcode_settings": {"OTHER_CPLUSPLUSFLAGS": ["<@(kernel_avx2_flags)"]},
          "msvs_settings": {"VCCLCompilerTool": {"EnableEnhancedInstructionSet": "5"}}
        },
        {
          "target_name": "md5_avx512",
          "type": "static_library",
          "sources": ["<@(kernel_avx512_sources)"],
          "defines": ["<@(kernel_defines)"],
          "include_dirs": ["src"],
          "cflags": ["<@(kernel_avx512_flags)", "-fvisibility=hidden", "-Wall", "-Wextra", "-Werror"],
          "xcode_settings": {"OTHER_CPLUSPLUSFLAGS": ["<@(kernel_avx512_flags)"]},
          "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/arch:AVX512"]}}
        }
      ]
    }]
  ]
}
