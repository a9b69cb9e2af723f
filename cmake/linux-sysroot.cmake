# Builds the Linux helper against an older system's root (scripts/helper/sysroot.sh) with this
# machine's compiler: the C library and the desktop libraries' headers are the root's, the C++
# library (linked statically) is this compiler's.
#   -DCMAKE_TOOLCHAIN_FILE=cmake/linux-sysroot.cmake -DFOCUSTAP_SYSROOT=<root> -DFOCUSTAP_ARCH=x64|arm64
set(FOCUSTAP_SYSROOT "" CACHE PATH "the root made by scripts/helper/sysroot.sh")
set(FOCUSTAP_ARCH x64 CACHE STRING "x64 or arm64")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FOCUSTAP_SYSROOT FOCUSTAP_ARCH)
if(NOT IS_DIRECTORY "${FOCUSTAP_SYSROOT}/usr/include")
  message(FATAL_ERROR "FOCUSTAP_SYSROOT='${FOCUSTAP_SYSROOT}' is not a root")
endif()

set(CMAKE_SYSTEM_NAME Linux)
if(FOCUSTAP_ARCH STREQUAL arm64)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(triplet aarch64-linux-gnu)
  set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(triplet x86_64-linux-gnu)
  set(CMAKE_C_COMPILER gcc)
  set(CMAKE_CXX_COMPILER g++)
endif()
set(CMAKE_SYSROOT ${FOCUSTAP_SYSROOT})
set(root ${FOCUSTAP_SYSROOT})

# Debian's compilers are not built for a sysroot: they would take the start files and the C
# library from this machine's lib folders, and a cross compiler its own C library's headers
# (/usr/aarch64-linux-gnu/include). So: the start files and libraries of the root first (-B, -L),
# Debian 11's unwinder (gcc 10's libgcc_eh, which needs no newer C library), and for a cross
# build, the include path named in full.
set(link_flags "-B${root}/usr/lib/${triplet} -L${root}/usr/lib/gcc/${triplet}/10 -L${root}/usr/lib/${triplet} -L${root}/lib/${triplet}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
if(FOCUSTAP_ARCH STREQUAL arm64)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
    OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
    OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(cxx_include /usr/${triplet}/include/c++/${gcc_version})
  set(system_includes "-isystem ${root}/usr/include/${triplet} -isystem ${root}/usr/include")
  set(CMAKE_C_FLAGS_INIT "-nostdinc -isystem ${gcc_include} ${system_includes}")
  set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem ${cxx_include} -isystem ${cxx_include}/${triplet} -isystem ${cxx_include}/backward -isystem ${gcc_include} ${system_includes}")
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${root})
set(ENV{PKG_CONFIG_LIBDIR} "${root}/usr/lib/${triplet}/pkgconfig:${root}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
