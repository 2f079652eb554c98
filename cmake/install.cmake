# What `cmake --install` puts where: the two programs, their manual pages, and
# the driver file. The programs read the driver file from the folder they are
# started in, never from beside themselves, so it goes with the data, not into
# bin/: users start the programs there or copy the file where they draw.
include(GNUInstallDirs)

install(TARGETS orbex filigran RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/bin/Svga256.BGI DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/docs/orbex.1 ${PROJECT_SOURCE_DIR}/docs/filigran.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The desktop's menu: a launcher for each program, the icon in the icon
# theme, and the start script they call, which finds the driver file from
# where it is itself installed.
file(RELATIVE_PATH driver_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/${PROJECT_NAME}/Svga256.BGI)
set(DRIVER_FROM_BIN ${driver_from_bin})
configure_file(${PROJECT_SOURCE_DIR}/desktop/fractals-desktop.in ${CMAKE_BINARY_DIR}/desktop/fractals-desktop @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/desktop/fractals-desktop DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(icon_size 64 256)
  install(FILES ${CMAKE_BINARY_DIR}/icons/${icon_size}/fractals.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_size}x${icon_size}/apps)
endforeach()
install(CODE "
  set(desktop_source \"${PROJECT_SOURCE_DIR}/desktop\")
  set(desktop_build \"${CMAKE_BINARY_DIR}/desktop\")
  set(desktop_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(desktop_datadir \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${PROJECT_SOURCE_DIR}/desktop/entries.cmake\")
")
