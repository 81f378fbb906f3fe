# BLAKE3: the official C implementation as Debian ships it with the Rust crate's sources, built as a
# static library with the x86-64 assembly variants (SSE2, SSE4.1, AVX2, AVX-512); the dispatcher
# picks one at run time from the processor's features. Other processors get the portable code.
file(GLOB ZEMBROL_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT ZEMBROL_BLAKE3_DIRS)
list(REVERSE ZEMBROL_BLAKE3_DIRS)
set(ZEMBROL_BLAKE3_DIR "" CACHE PATH "Folder holding the BLAKE3 C sources (blake3.c, blake3.h)")
if(NOT ZEMBROL_BLAKE3_DIR)
  foreach(dir ${ZEMBROL_BLAKE3_DIRS})
    if(EXISTS ${dir}/blake3.h)
      set(ZEMBROL_BLAKE3_DIR ${dir})
      break()
    endif()
  endforeach()
endif()
if(NOT ZEMBROL_BLAKE3_DIR OR NOT EXISTS ${ZEMBROL_BLAKE3_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()

enable_language(ASM)
set(blake3_sources
  ${ZEMBROL_BLAKE3_DIR}/blake3.c
  ${ZEMBROL_BLAKE3_DIR}/blake3_dispatch.c
  ${ZEMBROL_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND blake3_sources
    ${ZEMBROL_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${ZEMBROL_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${ZEMBROL_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${ZEMBROL_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  set(blake3_defs "")
else()
  set(blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(zembrol_blake3 STATIC ${blake3_sources})
set_target_properties(zembrol_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
target_compile_definitions(zembrol_blake3 PRIVATE ${blake3_defs})
# Third-party code: keep the project's warning flags off it.
target_compile_options(zembrol_blake3 PRIVATE -w)
target_include_directories(zembrol_blake3 SYSTEM PUBLIC ${ZEMBROL_BLAKE3_DIR})
list(APPEND ZEMBROL_EXTRA_LIBS zembrol_blake3)
