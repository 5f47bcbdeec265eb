# Cross-building for 64-bit Windows with Debian's MinGW-w64. The posix-thread compiler, because
# the win32-thread one has no std::thread in GCC 12. libgcc and libstdc++ are linked statically,
# so a program needs no compiler DLL beside it.
#
# PW_MINGW_PREFIX names the libraries built by scripts/windows-prefix; it is passed on to the
# compiler checks, which read this file again.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PW_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${PW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PW_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${PW_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PW_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT PW_MINGW_PREFIX AND DEFINED ENV{PW_MINGW_PREFIX})
    set(PW_MINGW_PREFIX $ENV{PW_MINGW_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PW_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${PW_MINGW_TRIPLE})
if(PW_MINGW_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${PW_MINGW_PREFIX})
    list(APPEND CMAKE_PREFIX_PATH ${PW_MINGW_PREFIX})
    # Only the cross libraries' pkg-config files, never the build machine's.
    set(ENV{PKG_CONFIG_LIBDIR} "${PW_MINGW_PREFIX}/lib/pkgconfig:/usr/${PW_MINGW_TRIPLE}/lib/pkgconfig")
else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/${PW_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_pw_static_runtime "-static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_pw_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_pw_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_pw_static_runtime}")
