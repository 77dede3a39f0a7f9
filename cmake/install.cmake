# What `cmake --install` puts under the prefix:
#   lib/                 libwave and libwave_decode (static, or shared with
#                        -DBUILD_SHARED_LIBS=ON), pkgconfig/wave.pc and
#                        pkgconfig/wave-decode.pc, cmake/wave/ (the package
#                        for find_package(wave))
#   include/wave/        the public headers, version.hpp included
#   bin/                 zeq, waveview, waveview-lite
#   share/man/man1/      zeq.1
# The programs always hold the static library: the viewers load nothing
# else, and zeq starts faster so.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/wave)
# While the major version is 0 every minor release may change the ABI.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(_compatibility SameMinorVersion)
else()
  set(_soversion ${PROJECT_VERSION_MAJOR})
  set(_compatibility SameMajorVersion)
endif()

if(BUILD_SHARED_LIBS AND (WIN32 OR APPLE))
  message(FATAL_ERROR "BUILD_SHARED_LIBS: the shared libraries are made with an ELF linker's "
                      "version script; build static libraries on this platform")
endif()
if(BUILD_SHARED_LIBS)
  # The shared libraries are made of the static ones' objects (all of them
  # position-independent); a version script exports the public API alone.
  # libwave holds the decoding half too, as its encoder reaches into it
  # below the public API.
  # Each static library's own objects and those of its per-set kernel
  # libraries (wave/kernels/sets.cmake).
  foreach(name wave_decode wave)
    set(_objects_${name} $<TARGET_OBJECTS:${name}>)
    get_property(_sets GLOBAL PROPERTY WAVE_SET_OBJECTS_${name})
    foreach(objects IN LISTS _sets)
      list(APPEND _objects_${name} $<TARGET_OBJECTS:${objects}>)
    endforeach()
  endforeach()
  add_library(wave_decode_shared SHARED ${_objects_wave_decode})
  add_library(wave_shared SHARED ${_objects_wave_decode} ${_objects_wave})
  foreach(name wave_decode wave)
    set(shared ${name}_shared)
    target_include_directories(${shared} PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/wave/include>
      $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/wave/include>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_compile_features(${shared} PUBLIC cxx_std_20)
    set_target_properties(${shared} PROPERTIES
      OUTPUT_NAME ${name}
      EXPORT_NAME ${name}
      VERSION ${PROJECT_VERSION}
      SOVERSION ${_soversion}
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/wave/libwave.map)
    target_link_options(${shared} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/wave/libwave.map -Wl,--no-undefined)
  endforeach()
  find_package(Threads REQUIRED)
  target_link_libraries(wave_shared PRIVATE Threads::Threads)
  set(_libraries wave_decode_shared wave_shared)
  set(_wave_libs "-lwave")
  set(WAVE_SHARED_LIBS ON)
else()
  set(_libraries wave_decode wave)
  set(_wave_libs "-lwave -lwave_decode -pthread")
  set(WAVE_SHARED_LIBS OFF)
endif()

install(TARGETS ${_libraries} EXPORT waveTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/wave/include/wave
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PROJECT_BINARY_DIR}/wave/include/wave/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wave)

install(EXPORT waveTargets NAMESPACE wave:: DESTINATION ${_config_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/waveConfig.cmake.in
  ${PROJECT_BINARY_DIR}/waveConfig.cmake INSTALL_DESTINATION ${_config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/waveConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/waveConfig.cmake ${PROJECT_BINARY_DIR}/waveConfigVersion.cmake
  DESTINATION ${_config_dir})

# pkg-config files that find the prefix from where they lie, so that the
# tree can be installed under any --prefix or DESTDIR.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(WARNING "an absolute CMAKE_INSTALL_LIBDIR: wave.pc names CMAKE_INSTALL_PREFIX")
  set(_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(_pc_prefix "\${pcfiledir}/${_up}")
endif()
foreach(pc wave wave-decode)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

foreach(program zeq waveview waveview-lite)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET zeq)
  configure_file(${PROJECT_SOURCE_DIR}/tools/zeq/zeq.1.in ${PROJECT_BINARY_DIR}/zeq.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zeq.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
