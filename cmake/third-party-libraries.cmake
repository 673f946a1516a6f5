# The image libraries of a cross build (Windows, ARM64 Linux) and of the native Linux release
# build. Debian ships none for the MinGW cross-compiler, nor for the ARM64 one without a second
# architecture on the machine; natively it ships no static libheif, libde265 or dav1d, and its
# static libtiff needs a dozen codec libraries plughost doesn't use. So the first configure builds
# them all from Debian's source packages with one recipe (cmake/cross-build-libraries.sh); later
# configures reuse them until the script changes. Every build tree of one target in the checkout
# (the test and the release presets) shares one copy, so a clean build of the project doesn't
# rebuild them. Configure one tree of a target at a time.

if(WIN32)
  set(third_party_target mingw-w64)
else()
  set(third_party_target ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
endif()
set(VARNELLE_THIRD_PARTY_DIR "${PROJECT_SOURCE_DIR}/build/third-party-${third_party_target}" CACHE
    PATH "Where the image libraries are cross-built, shared by the build trees of one target")
# Debian's source packages, fetched once for every target.
set(VARNELLE_THIRD_PARTY_SOURCES_DIR "${PROJECT_SOURCE_DIR}/build/third-party-sources" CACHE
    PATH "Where the image libraries' source packages are fetched, shared by every target")
set(third_party_dir "${VARNELLE_THIRD_PARTY_DIR}")
set(third_party_prefix "${third_party_dir}/prefix")
file(SHA256 "${PROJECT_SOURCE_DIR}/cmake/cross-build-libraries.sh" script_hash)
set(stamp "${third_party_prefix}/built-by.txt")

set(built_by "")
if(EXISTS "${stamp}")
  file(READ "${stamp}" built_by)
endif()
if(NOT built_by STREQUAL script_hash)
  message(STATUS "Building the image libraries from Debian's sources (a few minutes, once)")
  string(TIMESTAMP started "%s")
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/cross-build-libraries.sh"
            "${CMAKE_SYSTEM_NAME}" "${CMAKE_SYSTEM_PROCESSOR}" "${CMAKE_TOOLCHAIN_FILE}"
            "${third_party_dir}" "${VARNELLE_THIRD_PARTY_SOURCES_DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Building the image libraries failed (logs in ${third_party_dir})")
  endif()
  file(WRITE "${stamp}" "${script_hash}")
  string(TIMESTAMP finished "%s")
  math(EXPR seconds "${finished} - ${started}")
  message(STATUS "Built the image libraries in ${seconds} s")
endif()

# Static archives only, so that plughost needs no image library on the user's machine (on
# Windows, imports system DLLs alone).
if(WIN32)
  find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)  # libz-mingw-w64-dev
else()
  set(ZLIB_LIBRARY "${third_party_prefix}/lib/libz.a" CACHE FILEPATH "zlib, static")
  set(ZLIB_INCLUDE_DIR "${third_party_prefix}/include" CACHE PATH "zlib headers")
endif()
set(PNG_LIBRARY "${third_party_prefix}/lib/libpng16.a" CACHE FILEPATH "libpng, static")
set(PNG_PNG_INCLUDE_DIR "${third_party_prefix}/include" CACHE PATH "libpng headers")
set(JPEG_LIBRARY "${third_party_prefix}/lib/libjpeg.a" CACHE FILEPATH "libjpeg-turbo's libjpeg, static")
set(JPEG_INCLUDE_DIR "${third_party_prefix}/include" CACHE PATH "libjpeg headers")
set(libjpeg-turbo_DIR "${third_party_prefix}/lib/cmake/libjpeg-turbo" CACHE PATH
    "libjpeg-turbo's CMake package")
set(TIFF_LIBRARY "${third_party_prefix}/lib/libtiff.a" CACHE FILEPATH "libtiff, static")
set(TIFF_INCLUDE_DIR "${third_party_prefix}/include" CACHE PATH "libtiff headers")
set(HEIF_LIBRARY "${third_party_prefix}/lib/libheif.a" CACHE FILEPATH "libheif, static")
set(HEIF_INCLUDE_DIR "${third_party_prefix}/include" CACHE PATH "libheif headers")
set(DE265_LIBRARY "${third_party_prefix}/lib/libde265.a" CACHE FILEPATH "libde265, static")
set(DAV1D_LIBRARY "${third_party_prefix}/lib/libdav1d.a" CACHE FILEPATH "dav1d, static")
# Searched first: a native build would otherwise find the system's copies in /usr.
list(APPEND CMAKE_FIND_ROOT_PATH "${third_party_prefix}")
list(PREPEND CMAKE_PREFIX_PATH "${third_party_prefix}")
