# Installing and packaging.
#
#   cmake --install build --prefix P   P/bin/recolor, the manual page
#                                      P/share/man/man1/recolor.1.gz and, in
#                                      P/share/doc/recolor, the licence as a
#                                      Debian copyright file and the
#                                      changelog (Windows: recolor.exe, the
#                                      README, the licence and the manual as
#                                      text, in P)
#   cpack --config build/CPackConfig.cmake
#                                      recolor_VERSION_ARCH.deb on Linux, a .zip
#                                      of the same files as the install on
#                                      Windows, a .tar.gz elsewhere
#
# A .deb is made of a dynamically linked build (-DRECOLOR_STATIC=OFF), as
# Debian's policy asks: cpack refuses to put a static recolor in one.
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

  # The documentation folder: the licence in Debian's machine-readable
  # copyright format, made from LICENSE (its copyright line, then the rest
  # as the licence's text), and the changelog.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/LICENSE)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
  set(holders "")
  set(licence_text "")
  set(in_text OFF)
  foreach(line IN LISTS licence_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
      set(holders "${CMAKE_MATCH_1}")
      set(in_text ON)
    elseif(in_text)
      if(line STREQUAL "")
        string(APPEND licence_text " .\n")
      else()
        string(APPEND licence_text " ${line}\n")
      endif()
    endif()
  endforeach()
  string(REGEX REPLACE "^ \\.\n" "" licence_text "${licence_text}")
  if(holders STREQUAL "" OR licence_text STREQUAL "")
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\" with the "
                        "licence after it")
  endif()
  set(copyright ${PROJECT_BINARY_DIR}/packaging/copyright)
  file(WRITE ${copyright}
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: ${PROJECT_NAME}\n"
       "\n"
       "Files: *\n"
       "Copyright: ${holders}\n"
       "License: Expat\n"
       "${licence_text}")
  install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The changelog's newest entry is this version.
  set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(STRINGS ${changelog} newest LIMIT_COUNT 1)
  if(NOT newest MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with \"${newest}\", not "
                        "with an entry for ${PROJECT_VERSION}")
  endif()

  # The manual page and the changelog compressed, as Debian installs them
  # (gzip -n: no name or time in the file, so that builds are the same).
  find_program(RECOLOR_GZIP gzip)
  if(RECOLOR_GZIP)
    set(compressed "")
    foreach(pair "${PROJECT_SOURCE_DIR}/recolor.1|recolor.1.gz"
                 "${changelog}|changelog.gz")
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 source)
      list(GET pair 1 name)
      set(output ${PROJECT_BINARY_DIR}/packaging/${name})
      add_custom_command(
        OUTPUT ${output}
        COMMAND ${RECOLOR_GZIP} -9 -n -c ${source} > ${output}
        DEPENDS ${source}
        VERBATIM)
      list(APPEND compressed ${output})
    endforeach()
    add_custom_target(compressed_documents ALL DEPENDS ${compressed})
    install(FILES ${PROJECT_BINARY_DIR}/packaging/recolor.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    message(STATUS "gzip not found: the manual page and the changelog are "
                   "installed uncompressed")
    install(FILES recolor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  find_program(RECOLOR_DPKG_DEB dpkg-deb)
  if(RECOLOR_DPKG_DEB AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

set(CPACK_PACKAGE_NAME recolor)
set(CPACK_PACKAGE_VENDOR "The recolor developers")
set(CPACK_PACKAGE_CONTACT "recolor developers <recolor@users.noreply.github.com>")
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
# The dependencies of a dynamically linked build, found by dpkg-shlibdeps
# (which needs the file program).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The configurations whose recolor is static, for cmake/cpack-project.cmake
# to refuse a .deb of.
set(CPACK_RECOLOR_STATIC_CONFIGS "")
if(RECOLOR_STATIC_LINK_OPTIONS)
  set(CPACK_RECOLOR_STATIC_CONFIGS Release MinSizeRel)
endif()
set(CPACK_RECOLOR_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)

include(CPack)
