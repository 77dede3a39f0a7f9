# The instruction sets this build has kernels for: x86-64 AVX2 + FMA and
# AVX-512F with DQ, chosen at run time (kernel_set.cpp). They are compiled with their own flags
# (the rest of the library stays baseline x86-64) and only where GCC or
# Clang target x86-64 outside Windows: 64-bit Windows GCC cannot align the
# stack for spilled 256-bit registers, so that build keeps the scalar kernels.
set(WAVE_SIMD_AVX2 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(WAVE_SIMD_AVX2 ON)
endif()
if(WAVE_SIMD_AVX2)
  target_compile_definitions(wave_internal INTERFACE WAVE_SIMD_AVX2=1)
endif()

# wave_avx2_sources(<target> <files...>): adds AVX2 kernel files to a target
# when the build has them.
# wave_avx512_sources(<target> <files...>): the same for AVX-512F/DQ kernels.
function(wave_avx512_sources target)
  if(WAVE_SIMD_AVX2)
    target_sources(${target} PRIVATE ${ARGN})
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512dq;-mavx2;-mfma")
  endif()
endfunction()

function(wave_avx2_sources target)
  if(WAVE_SIMD_AVX2)
    target_sources(${target} PRIVATE ${ARGN})
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
  endif()
endfunction()
