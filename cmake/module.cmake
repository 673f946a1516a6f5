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
