# Installs the module and the headers a host compiles against.
include(GNUInstallDirs)

install(TARGETS varnelle
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/varnelle"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
)
install(DIRECTORY include/varnelle DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
