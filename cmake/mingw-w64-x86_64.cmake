# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix thread model, for
# std::thread), the programs run under Wine. Libraries that are not part of mingw-w64 itself
# (utf8proc, nlohmann-json's headers, GoogleTest) are found in FOCUSTAP_WIN_PREFIX, which
# scripts/windows-deps.sh fills:
#   scripts/windows-deps.sh build-win/prefix
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DFOCUSTAP_WIN_PREFIX=$PWD/build-win/prefix
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Passed on to try_compile projects, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FOCUSTAP_WIN_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${FOCUSTAP_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at the prefix's .pc files, never at the build machine's.
if(FOCUSTAP_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${FOCUSTAP_WIN_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# No C or C++ runtime DLL beside the programs: everything but Windows' own DLLs linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run through Wine (a wineserver kept running makes each start take a tenth of a second).
find_program(FOCUSTAP_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT FOCUSTAP_WINE)
  find_program(FOCUSTAP_WINE NAMES wine64 wine)
endif()
if(FOCUSTAP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FOCUSTAP_WINE})
endif()
