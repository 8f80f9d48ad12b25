# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE).
#
# Debian's policy asks for programs linked to the shared C and C++ libraries,
# with dependencies on them; a release build links recolor statically unless
# RECOLOR_STATIC is off. A .deb of a static build is refused rather than made.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(config "${CPACK_BUILD_CONFIG}")
  if(config STREQUAL "")
    set(config "${CPACK_RECOLOR_BUILD_TYPE}")
  endif()
  list(FIND CPACK_RECOLOR_STATIC_CONFIGS "${config}" static)
  if(static GREATER -1)
    message(FATAL_ERROR
            "this build links recolor statically, which a Debian package "
            "may not hold: make the .deb from a build configured with "
            "-DRECOLOR_STATIC=OFF")
  endif()
endif()
