# What every Windows build needs, whatever toolchain file or generator made
# it: the system's wide-character ("W") interface, a target version, and with
# MinGW-w64 a program that runs without the compiler's DLLs beside it.

# Windows 7 and later. Newer calls (the POSIX rename of Windows 10) are tried
# at run time, with a fall-back.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)

if(MINGW)
  option(RECOLOR_STATIC_RUNTIME
         "Link the C++ runtime and winpthread statically (MinGW-w64)" ON)
  if(RECOLOR_STATIC_RUNTIME)
    add_link_options(-static)
  endif()
endif()
