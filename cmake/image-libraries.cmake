# The image libraries plughost's codecs use, found for the build that includes this file: as
# imported targets (PNG::PNG, JPEG::JPEG, ZLIB::ZLIB, TIFF::TIFF) and as interface targets of their
# own (plughost_webp, plughost_gif, plughost_tiff, plughost_heif) where the library ships no CMake
# package. A static host (VARNELLE_STATIC_HOST) takes static archives alone.

# A released Linux plughost runs on systems whose libjpeg has another soname, or whose libstdc++ is
# older than the build machine's: it carries the image libraries and the GCC runtimes itself.
set(static_host OFF)
if(VARNELLE_STATIC_HOST AND NOT WIN32)
  set(static_host ON)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()

find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
# libwebp: Debian's package has pkg-config files and no CMake package, so its libraries are found
# by name, here and in the Windows build's own copy alike. The muxer and demuxer need the codec
# after them. A build of libwebp through CMake keeps its RGB-to-YUV code in a library of its own.
find_path(WEBP_INCLUDE_DIR webp/decode.h REQUIRED)
find_library(WEBP_LIBRARY NAMES webp REQUIRED)
find_library(WEBP_DEMUX_LIBRARY NAMES webpdemux REQUIRED)
find_library(WEBP_MUX_LIBRARY NAMES webpmux REQUIRED)
find_library(WEBP_SHARPYUV_LIBRARY NAMES sharpyuv)
add_library(plughost_webp INTERFACE)
target_include_directories(plughost_webp SYSTEM INTERFACE "${WEBP_INCLUDE_DIR}")
target_link_libraries(plughost_webp INTERFACE
  "${WEBP_MUX_LIBRARY}" "${WEBP_DEMUX_LIBRARY}" "${WEBP_LIBRARY}")
if(WEBP_SHARPYUV_LIBRARY)
  target_link_libraries(plughost_webp INTERFACE "${WEBP_SHARPYUV_LIBRARY}")
endif()
if(NOT WIN32)
  target_link_libraries(plughost_webp INTERFACE m)
endif()

# giflib: Debian's package has neither pkg-config nor CMake files.
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIF_LIBRARY NAMES gif REQUIRED)
add_library(plughost_gif INTERFACE)
target_include_directories(plughost_gif SYSTEM INTERFACE "${GIF_INCLUDE_DIR}")
target_link_libraries(plughost_gif INTERFACE "${GIF_LIBRARY}")
# libtiff: Debian's libtiff-dev for the native test builds; the static copy built from Debian's
# sources for cross builds and the release build, which needs the zlib and libjpeg it was built
# with after it.
find_package(TIFF REQUIRED)
add_library(plughost_tiff INTERFACE)
target_link_libraries(plughost_tiff INTERFACE TIFF::TIFF)
if(static_host OR CMAKE_CROSSCOMPILING)
  target_link_libraries(plughost_tiff INTERFACE JPEG::JPEG ZLIB::ZLIB)
  if(NOT WIN32)
    target_link_libraries(plughost_tiff INTERFACE m)
  endif()
endif()

# libheif: Debian's package has a CMake package only from later releases, so it is found by name
# too. plughost's own HEVC and AV1 decoders for it (codec/heif_decoders.cpp) use libde265 and
# dav1d directly; a static build needs them after libheif, and their threads. libheif's own HEVC
# decoder starts libde265 while the program loads: plughost puts that off until a HEIF file comes
# (codec/libde265_start.cpp), by name with shared libraries, by --wrap in a static build.
find_path(HEIF_INCLUDE_DIR libheif/heif.h REQUIRED)
find_library(HEIF_LIBRARY NAMES heif REQUIRED)
find_path(DE265_INCLUDE_DIR libde265/de265.h REQUIRED)
find_path(DAV1D_INCLUDE_DIR dav1d/dav1d.h REQUIRED)
find_library(DE265_LIBRARY NAMES de265 REQUIRED)
find_library(DAV1D_LIBRARY NAMES dav1d REQUIRED)
add_library(plughost_heif INTERFACE)
target_include_directories(plughost_heif SYSTEM INTERFACE "${HEIF_INCLUDE_DIR}"
  "${DE265_INCLUDE_DIR}" "${DAV1D_INCLUDE_DIR}")
target_link_libraries(plughost_heif INTERFACE "${HEIF_LIBRARY}" "${DE265_LIBRARY}"
  "${DAV1D_LIBRARY}" ${CMAKE_DL_LIBS})
if(HEIF_LIBRARY MATCHES "\\.a$")
  find_package(Threads REQUIRED)
  target_link_libraries(plughost_heif INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
  # Without it the header declares the functions as imported from a DLL.
  target_compile_definitions(plughost_heif INTERFACE LIBHEIF_STATIC_BUILD)
  target_link_options(plughost_heif INTERFACE LINKER:--wrap=de265_init)
endif()

if(static_host)
  # A shared library found by a cached path from an earlier configure would link dynamically.
  foreach(library IN LISTS PNG_LIBRARIES JPEG_LIBRARIES ZLIB_LIBRARIES WEBP_LIBRARY
                           WEBP_DEMUX_LIBRARY WEBP_MUX_LIBRARY GIF_LIBRARY TIFF_LIBRARIES
                           HEIF_LIBRARY DE265_LIBRARY DAV1D_LIBRARY)
    if(IS_ABSOLUTE "${library}" AND NOT library MATCHES "\\.a$")
      message(FATAL_ERROR "VARNELLE_STATIC_HOST: ${library} is not a static library; "
                          "configure a fresh build tree")
    endif()
  endforeach()
endif()
