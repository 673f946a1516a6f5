# Where the install rules put things, relative to the prefix. plughost needs the module's folder
# before the rules run: an installed plughost finds the module relative to itself.
include(GNUInstallDirs)

if(WIN32)
  # The Windows archive is one folder with the programs and the module side by side.
  set(VARNELLE_INSTALL_BINDIR .)
  set(VARNELLE_INSTALL_MODULEDIR .)
  set(VARNELLE_INSTALL_DOCDIR .)
  set(VARNELLE_INSTALL_EXAMPLESDIR examples)
else()
  set(VARNELLE_INSTALL_BINDIR "${CMAKE_INSTALL_BINDIR}")
  set(VARNELLE_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/varnelle")
  set(VARNELLE_INSTALL_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
  set(VARNELLE_INSTALL_EXAMPLESDIR "${CMAKE_INSTALL_DATADIR}/varnelle/examples")
endif()
