# Cross-compiling the plugin for 64-bit Windows with Debian's mingw-w64 toolchain
# (package g++-mingw-w64-x86-64). Used by scripts/build-windows.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# Debian ships each compiler in two thread models. The "-posix" one is needed: GCC 12's
# "-win32" model has no std::mutex. Its winpthread runtime is linked statically (-static),
# so the DLL still depends on nothing but Windows' own libraries.
set(QEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QEL_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QEL_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Look for libraries and headers only in the mingw sysroot, programs only on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
