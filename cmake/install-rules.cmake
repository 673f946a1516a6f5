# Installs the module and the headers a host compiles against.
include(GNUInstallDirs)

# A loadable module, not a link library: on every platform, the DLL too, it goes to LIBRARY.
install(TARGETS varnelle LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/varnelle")
install(DIRECTORY include/varnelle DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
