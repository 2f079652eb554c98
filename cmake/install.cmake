# What `cmake --install` puts where: the two programs, their manual pages, and
# the driver file. The programs read the driver file from the folder they are
# started in, never from beside themselves, so it goes with the data, not into
# bin/: users start the programs there or copy the file where they draw.
include(GNUInstallDirs)

install(TARGETS orbex filigran RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/bin/Svga256.BGI DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/docs/orbex.1 ${PROJECT_SOURCE_DIR}/docs/filigran.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
