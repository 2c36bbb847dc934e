# The engine (all of src/ but the add-on) as a static library, dlc_engine,
# for the native tests and the benchmarks. Its sources and the kernels'
# flags come from engine.gypi, the one build description: every room, this
# platform's files, and on x86-64 each kernel with its own instruction-set
# flags. (src/platform/unix/glibc_compat.cc is for the shipped binary only.)
set(DLC_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
file(READ ${DLC_ROOT}/engine.gypi DLC_GYPI)
# A change to the description configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DLC_ROOT}/engine.gypi)
# Whole-line comments out: the rest is JSON.
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" DLC_GYPI "${DLC_GYPI}")

# The list engine.gypi's variable `name` holds, each item with `prefix`.
function(dlc_gypi_list out name prefix)
  string(JSON json GET "${DLC_GYPI}" variables ${name})
  string(JSON length LENGTH "${json}")
  math(EXPR last "${length} - 1")
  set(items)
  foreach(i RANGE ${last})
    string(JSON item GET "${json}" ${i})
    list(APPEND items "${prefix}${item}")
  endforeach()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

set(DLC_ENGINE_SOURCES)
# The salt is a list of its own (the one source a build's salt goes into),
# after the dlc room's, as engine.gypi lists it.
foreach(room md5 platform dlc salt cache batch)
  dlc_gypi_list(sources engine_${room}_sources ${DLC_ROOT}/)
  list(APPEND DLC_ENGINE_SOURCES ${sources})
  if(room STREQUAL platform)
    if(WIN32)
      dlc_gypi_list(sources engine_platform_win_sources ${DLC_ROOT}/)
    else()
      dlc_gypi_list(sources engine_platform_unix_sources ${DLC_ROOT}/)
    endif()
    list(APPEND DLC_ENGINE_SOURCES ${sources})
  endif()
endforeach()

set(DLC_ENGINE_DEFINITIONS)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  dlc_gypi_list(DLC_ENGINE_DEFINITIONS kernel_defines "")
  set(extra)
  if(MINGW)
    # Windows aligns the stack to 16 bytes only, and GCC spills vector
    # registers with aligned moves: the assembler makes them unaligned ones.
    dlc_gypi_list(extra kernel_mingw_flags "")
  endif()
  foreach(kernel avx2 avx512)
    dlc_gypi_list(sources kernel_${kernel}_sources ${DLC_ROOT}/)
    dlc_gypi_list(flags kernel_${kernel}_flags "")
    set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "${flags};${extra}")
    list(APPEND DLC_ENGINE_SOURCES ${sources})
  endforeach()
endif()

find_package(Threads REQUIRED)
add_library(dlc_engine STATIC ${DLC_ENGINE_SOURCES})
target_include_directories(dlc_engine PUBLIC ${DLC_ROOT}/src)
target_compile_definitions(dlc_engine PUBLIC ${DLC_ENGINE_DEFINITIONS})
target_compile_options(dlc_engine PRIVATE -Wall -Wextra -Werror)
target_link_libraries(dlc_engine PUBLIC Threads::Threads)
