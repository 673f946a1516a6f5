# The plug-in module: varnelle.so on Linux, varnelle.dll on Windows, exporting exactly five
# functions.

add_library(varnelle_objects OBJECT
  src/filter/cpu_features.cpp
  src/filter/kernel_scalar.cpp
  src/filter/kernel_avx2.cpp
  src/filter/kernel_avx512.cpp
  src/filter/kernel_neon.cpp
  src/filter/kernel_sse2.cpp
  src/filter/kernels.cpp
  src/filter/process_image.cpp
  src/plugin/exports.cpp
  src/plugin/plugin_implementation.cpp
)
target_include_directories(varnelle_objects PUBLIC
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>"
)
target_compile_features(varnelle_objects PUBLIC cxx_std_20)
set_target_properties(varnelle_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
)
varnelle_warnings(varnelle_objects)

# GCC for 64-bit Windows can't align the stack beyond 16 bytes, yet spills AVX registers with
# aligned moves: the assembler turns them into unaligned ones in the wide kernels.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(src/filter/kernel_avx2.cpp src/filter/kernel_avx512.cpp
    TARGET_DIRECTORY varnelle_objects
    PROPERTIES COMPILE_OPTIONS "-Wa,-muse-unaligned-vector-move")
endif()

add_library(varnelle MODULE)
target_link_libraries(varnelle PRIVATE varnelle_objects)
set_target_properties(varnelle PROPERTIES PREFIX "")

if(WIN32)
  # The definition file names the DLL and numbers its exports; nothing else is exported.
  target_sources(varnelle PRIVATE src/plugin/varnelle.def)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # MinGW's GCC of the posix thread model locks the C++ runtime's exception pool and its emulated
    # thread-local storage through winpthread, which a module that starts no thread would carry,
    # thread-control imports and all; the same runtime built for the win32 thread model takes the
    # system's own locks. Its archives come before the ones the driver adds, so the linker takes
    # every runtime member from them.
    string(REGEX REPLACE "-posix$" "-win32" win32_threads_compiler "${CMAKE_CXX_COMPILER}")
    foreach(archive libstdc++.a libgcc_eh.a libgcc.a)
      execute_process(COMMAND "${win32_threads_compiler}" -print-file-name=${archive}
        OUTPUT_VARIABLE archive_path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
      if(NOT result EQUAL 0 OR NOT IS_ABSOLUTE "${archive_path}")
        message(FATAL_ERROR "${win32_threads_compiler} finds no ${archive} "
                            "(Debian's g++-mingw-w64-x86-64-win32 has it)")
      endif()
      target_link_libraries(varnelle PRIVATE "${archive_path}")
    endforeach()
  endif()
  # Shipped stripped: its debug information goes to varnelle.dll.debug beside it, which the DLL's
  # debug link names for a debugger to find. objcopy stamps a Windows file it writes with the time,
  # or with SOURCE_DATE_EPOCH: 0, as the link left it.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
  add_custom_command(TARGET varnelle POST_BUILD
    COMMAND ${objcopy} --only-keep-debug "$<TARGET_FILE:varnelle>" "$<TARGET_FILE:varnelle>.debug"
    COMMAND ${objcopy} --strip-all "--add-gnu-debuglink=$<TARGET_FILE:varnelle>.debug"
            "$<TARGET_FILE:varnelle>"
    VERBATIM)
  # The version resource carries the project's version, from project() alone.
  enable_language(RC)
  configure_file(src/plugin/version.rc.in "${PROJECT_BINARY_DIR}/version.rc" @ONLY)
  target_sources(varnelle PRIVATE "${PROJECT_BINARY_DIR}/version.rc")
else()
  set(version_script "${PROJECT_SOURCE_DIR}/src/plugin/varnelle.version")
  target_link_options(varnelle PRIVATE "LINKER:--version-script=${version_script}")
  set_property(TARGET varnelle APPEND PROPERTY LINK_DEPENDS "${version_script}")
  # A missing symbol fails the build here rather than the host's load. Sanitizer runtimes are
  # resolved from the host program, so they can't be linked with it.
  if(NOT VARNELLE_SANITIZE)
    target_link_options(varnelle PRIVATE "LINKER:-z,defs")
  endif()
endif()
