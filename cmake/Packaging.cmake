# `make install` and the Debian package (`make deb`): the commands, the desktop program, the
# desktop entry, icons in the hicolor theme, the sounds, AppStream metadata and the manual page.
# The programs find their sounds and icons relative to their own location (bin/../share/tarnwick,
# libexec/../share/tarnwick), so an installed copy never reads the source tree.
include(GNUInstallDirs)

# The programs that recognize speech are installed as twins linked with the portable whisper.cpp
# (cmake/whisper): the same sources and libraries, but whisper.cpp from lib/tarnwick, where ggml
# picks the CPU module that runs on the user's processor. The build's own programs keep the
# native library. With the system's libwhisper there is one build, installed as it is.
get_property(portable_whisper GLOBAL PROPERTY TARNWICK_PORTABLE_WHISPER_BUILT)
if(portable_whisper)
  set(installed_cli tarnwick-cli-portable)
  set(installed_desktop tarnwick-desktop-portable)
  foreach(program tarnwick-cli tarnwick-desktop)
    get_target_property(sources ${program} SOURCES)
    get_target_property(folder ${program} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${folder}/)
    add_executable(${program}-portable EXCLUDE_FROM_ALL ${sources})
    get_target_property(libraries ${program} LINK_LIBRARIES)
    target_link_libraries(${program}-portable PRIVATE ${libraries})
    add_dependencies(${program}-portable whisper_portable)
    set_target_properties(${program}-portable PROPERTIES
      OUTPUT_NAME ${program}
      RUNTIME_OUTPUT_DIRECTORY ${TARNWICK_PORTABLE_DIR}/bin
      TARNWICK_PORTABLE_WHISPER ON
      # bin/ and libexec/ are both one step below lib/tarnwick, here and installed.
      BUILD_RPATH "$ORIGIN/../lib/tarnwick"
      INSTALL_RPATH "$ORIGIN/../lib/tarnwick")
  endforeach()
  add_custom_target(portable DEPENDS tarnwick-cli-portable tarnwick-desktop-portable)
  # lib/, not the multiarch folder: the programs find it relative to themselves.
  install(DIRECTORY ${TARNWICK_PORTABLE_DIR}/lib/tarnwick DESTINATION lib
          USE_SOURCE_PERMISSIONS FILES_MATCHING PATTERN "*.so*" PATTERN cmake EXCLUDE PATTERN pkgconfig EXCLUDE)
  # dpkg-shlibdeps must find the private libraries in the package itself (it runs in the staged root).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/lib/tarnwick)
else()
  set(installed_cli tarnwick-cli)
  set(installed_desktop tarnwick-desktop)
endif()
install(TARGETS tarnwick ${installed_cli} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${installed_desktop} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/sounds ${CMAKE_SOURCE_DIR}/data/icons
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick)
install(FILES ${CMAKE_SOURCE_DIR}/data/tarnwick.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/tarnwick.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/tarnwick-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)

set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/data/packaging/tarnwick.metainfo.xml ${packaging_out}/tarnwick.metainfo.xml @ONLY)
install(FILES ${packaging_out}/tarnwick.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages, compressed as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_pages)
foreach(page tarnwick.1 tarnwick-cli.1)
  configure_file(${CMAKE_SOURCE_DIR}/data/packaging/${page}.in ${packaging_out}/${page} @ONLY)
  add_custom_command(OUTPUT ${packaging_out}/${page}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${packaging_out}/${page}
    DEPENDS ${CMAKE_SOURCE_DIR}/data/packaging/${page}.in
    COMMENT "Compressing the manual page ${page}")
  list(APPEND man_pages ${packaging_out}/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_CONTACT "Tarnwick <support@tarnwick.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation for the Linux desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Press a global shortcut, speak, and your words are recognized on this computer, cleaned up\n"
  "and pasted into the application you were using, with the clipboard put back.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time data the libraries do not name: the speech model, the keyring, the sound server's
# client plug-in for the event sounds, Qt's SVG support for the icons.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us, libqt6svg6, libcanberra-pulse")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "espeak-ng, gnome-keyring | kwalletmanager, at-spi2-core")
set(CPACK_STRIP_FILES ON)
include(CPack)
