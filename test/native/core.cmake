# The native core as a static library, dlc_core, for the test suite and the
# benchmarks: each multi-buffer kernel gets its own instruction-set flags,
# and x86-64 builds only have those kernels.
set(DLC_CORE_SOURCES
    ${SRC_DIR}/md5.cc ${SRC_DIR}/md5_dispatch.cc ${SRC_DIR}/dlc.cc ${SRC_DIR}/dlc_file.cc
    ${SRC_DIR}/lane_set.cc ${SRC_DIR}/checksum_batch.cc)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND DLC_CORE_SOURCES ${SRC_DIR}/md5_avx2.cc ${SRC_DIR}/md5_avx512.cc)
  set(DLC_KERNEL_OPTIONS "")
  if(MINGW)
    # Windows aligns the stack to 16 bytes only, and GCC spills vector
    # registers with aligned moves: the assembler makes them unaligned ones.
    set(DLC_KERNEL_OPTIONS "-Wa,-muse-unaligned-vector-move")
  endif()
  set_source_files_properties(${SRC_DIR}/md5_avx2.cc PROPERTIES COMPILE_OPTIONS
                              "-mavx2;-O3;${DLC_KERNEL_OPTIONS}")
  set_source_files_properties(${SRC_DIR}/md5_avx512.cc PROPERTIES COMPILE_OPTIONS
                              "-mavx512f;${DLC_KERNEL_OPTIONS}")
  set(DLC_CORE_DEFINITIONS DLC_CHECKSUM_X86_KERNELS)
endif()
find_package(Threads REQUIRED)
add_library(dlc_core STATIC ${DLC_CORE_SOURCES})
target_include_directories(dlc_core PUBLIC ${SRC_DIR})
target_compile_definitions(dlc_core PUBLIC ${DLC_CORE_DEFINITIONS})
target_compile_options(dlc_core PRIVATE -Wall -Wextra -Werror)
target_link_libraries(dlc_core PUBLIC Threads::Threads)
