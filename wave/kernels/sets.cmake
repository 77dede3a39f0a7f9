# The instruction sets this build has kernels for, chosen at run time
# (kernel_set.cpp): x86-64 AVX2 + FMA and AVX-512F with DQ, or ARM64 NEON.
# The x86 sets are compiled with their own flags (the rest of the library
# stays baseline x86-64) and only where GCC or Clang target x86-64 outside
# Windows: 64-bit Windows GCC cannot align the stack for spilled 256-bit
# registers, so that build keeps the scalar kernels.
set(WAVE_SIMD_AVX2 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(WAVE_SIMD_AVX2 ON)
endif()
if(WAVE_SIMD_AVX2)
  target_compile_definitions(wave_internal INTERFACE WAVE_SIMD_AVX2=1)
endif()
# Every ARM64 processor has NEON (with FMA): the baseline flags build it.
set(WAVE_SIMD_NEON OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$"
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(WAVE_SIMD_NEON ON)
endif()
if(WAVE_SIMD_NEON)
  target_compile_definitions(wave_internal INTERFACE WAVE_SIMD_NEON=1)
endif()

# Each set's compiler flags, and the lanes the shared vector sources are
# built on for it.
set(WAVE_AVX2_FLAGS -mavx2 -mfma)
set(WAVE_AVX512_FLAGS -mavx512f -mavx512dq -mavx2 -mfma)
set(WAVE_NEON_FLAGS "")

# wave_avx2_sources(<target> <files...>): adds AVX2 kernel files to a target
# when the build has them.
# wave_avx512_sources(<target> <files...>): the same for AVX-512F/DQ kernels.
function(wave_avx512_sources target)
  if(WAVE_SIMD_AVX2)
    target_sources(${target} PRIVATE ${ARGN})
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS "${WAVE_AVX512_FLAGS}")
  endif()
endfunction()

function(wave_avx2_sources target)
  if(WAVE_SIMD_AVX2)
    target_sources(${target} PRIVATE ${ARGN})
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS "${WAVE_AVX2_FLAGS}")
  endif()
endfunction()

# wave_set_sources(<target> <set> <Set> <source>): builds one shared vector
# source for one set (avx2, avx512 or neon; Set names its kernels, Avx2,
# Avx512 or Neon) into the target, as an object library of its own, so that
# the same file can be built once per set. Sets the build lacks are left out.
function(wave_set_sources target set Set source)
  if(set STREQUAL "neon")
    if(NOT WAVE_SIMD_NEON)
      return()
    endif()
  elseif(NOT WAVE_SIMD_AVX2)
    return()
  endif()
  get_filename_component(stem ${source} NAME_WE)
  set(objects ${target}_${stem}_${set})
  add_library(${objects} OBJECT ${source})
  string(TOUPPER ${set} SET)
  target_compile_options(${objects} PRIVATE ${WAVE_${SET}_FLAGS})
  target_compile_definitions(${objects} PRIVATE
    WAVE_LANES_HEADER="kernels/${set}/lanes.hpp" WAVE_LANES=${Set}Lanes WAVE_SET=${Set})
  target_link_libraries(${objects} PRIVATE wave_internal)
  target_include_directories(${objects} PRIVATE ${PROJECT_SOURCE_DIR}/wave/include)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
  # The shared libraries are made of the static ones' objects; these come
  # from a library of their own, so they are listed for them.
  set_property(GLOBAL APPEND PROPERTY WAVE_SET_OBJECTS_${target} ${objects})
endfunction()
