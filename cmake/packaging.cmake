# Installing and packaging.
#
#   cmake --install build --prefix P   P/bin/recolor and P/share/man/man1/recolor.1
#                                      (Windows: recolor.exe, the README, the
#                                      licence and the manual as text, in P)
#   cpack --config build/CPackConfig.cmake
#                                      recolor_VERSION_ARCH.deb on Linux, a .zip
#                                      of the same files as the install on
#                                      Windows, a .tar.gz elsewhere
if(WIN32)
  install(TARGETS recolor RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  # The manual page as plain text, for a system without man.
  find_program(RECOLOR_GROFF groff)
  if(RECOLOR_GROFF)
    set(manual_text ${PROJECT_BINARY_DIR}/recolor.txt)
    add_custom_command(
      OUTPUT ${manual_text}
      COMMAND ${RECOLOR_GROFF} -t -man -Tutf8 -P-cbou
              ${PROJECT_SOURCE_DIR}/recolor.1 > ${manual_text}
      DEPENDS ${PROJECT_SOURCE_DIR}/recolor.1
      VERBATIM)
    add_custom_target(manual_text ALL DEPENDS ${manual_text})
    install(FILES ${manual_text} DESTINATION .)
  else()
    message(STATUS "groff not found: the package holds the manual page "
                   "recolor.1 instead of its text")
    install(FILES recolor.1 DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  include(GNUInstallDirs)
  install(TARGETS recolor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES recolor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  find_program(RECOLOR_DPKG_DEB dpkg-deb)
  if(RECOLOR_DPKG_DEB AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

set(CPACK_PACKAGE_NAME recolor)
set(CPACK_PACKAGE_VENDOR "The recolor developers")
set(CPACK_PACKAGE_CONTACT "The recolor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
# Only the program and its manual: not GoogleTest's or anything else's
# install rules.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the description's first line; this is the rest.
set(CPACK_PACKAGE_DESCRIPTION
    "recolor paints pixels in an uncompressed 24- or 32-bit BMP file wherever a
reference image (the file itself, or a mask) shows one exact colour, and
writes the file back with every other byte as it was read.")
# The dependencies of a dynamically linked build, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
