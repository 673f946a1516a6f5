# What an installed tree holds: on Linux the usual layout with a CMake package for host developers,
# on Windows the one folder of the release archive (cmake/install-layout.cmake has the places).
include(CMakePackageConfigHelpers)

# What a host compiles against, as a target of its own: exported as varnelle::interface.
add_library(varnelle_interface INTERFACE)
target_include_directories(varnelle_interface INTERFACE
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
  "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>"
)
set_target_properties(varnelle_interface PROPERTIES EXPORT_NAME interface)
add_library(varnelle::interface ALIAS varnelle_interface)

# A loadable module, not a link library: on every platform, the DLL too, it goes to LIBRARY.
set_target_properties(varnelle PROPERTIES EXPORT_NAME module)
install(TARGETS varnelle varnelle_interface EXPORT varnelle-targets
  LIBRARY DESTINATION "${VARNELLE_INSTALL_MODULEDIR}"
)
if(WIN32)
  # The DLL's debug information, which its debug link names.
  install(FILES "$<TARGET_FILE:varnelle>.debug" DESTINATION "${VARNELLE_INSTALL_MODULEDIR}")
endif()
if(TARGET plughost)
  install(TARGETS plughost RUNTIME DESTINATION "${VARNELLE_INSTALL_BINDIR}")
endif()
if(NOT WIN32)
  # The Python package's channel-order helper, beside the module: the wheel takes both from the
  # Linux tree. There is no Windows wheel, so the Windows folder goes without it.
  install(TARGETS varnelle_pixel_orders LIBRARY DESTINATION "${VARNELLE_INSTALL_MODULEDIR}")
endif()
install(DIRECTORY include/varnelle DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(FILES README.md CHANGELOG.md LICENSE DESTINATION "${VARNELLE_INSTALL_DOCDIR}")
# The pages the README links to, beside it as in the repository, so that its links hold.
install(DIRECTORY docs/ DESTINATION "${VARNELLE_INSTALL_DOCDIR}/docs"
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
if(WIN32)
  install(FILES samples/dandelions.jpg samples/dandelions.txt DESTINATION samples)
else()
  install(FILES samples/dandelions.jpg samples/dandelions.txt
    DESTINATION "${VARNELLE_INSTALL_DOCDIR}/samples")
  if(TARGET plughost)
    install(FILES docs/plughost.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  endif()

  # pkg-config: the headers' folder, and the module's folder as moduledir. The prefix is the one
  # configured; pkg-config --define-prefix takes the tree's own wherever it is unpacked.
  configure_file(cmake/varnelle.pc.in "${PROJECT_BINARY_DIR}/varnelle.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/varnelle.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()

# find_package(varnelle CONFIG): the targets, relative to wherever the tree is unpacked. On
# Windows too under lib/cmake/, a folder CMake searches from every system, a cross build's too.
set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/varnelle")
install(EXPORT varnelle-targets NAMESPACE varnelle:: DESTINATION "${package_dir}"
  FILE varnelleConfig.cmake)
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/varnelleConfigVersion.cmake" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/varnelleConfigVersion.cmake" DESTINATION "${package_dir}")

# Example hosts, each with a README: a C host, a CMake host, and notes for MSVC hosts.
install(DIRECTORY examples/ DESTINATION "${VARNELLE_INSTALL_EXAMPLESDIR}")
