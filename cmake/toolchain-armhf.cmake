# Cross build for the card: 32-bit ARM Linux (glibc), Debian's arm-linux-gnueabihf toolchain.
# Libraries come from a sysroot of Debian armhf packages unpacked by scripts/armhf-sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

get_filename_component(_zt_src "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT DEFINED ZT_ARMHF_SYSROOT)
  set(ZT_ARMHF_SYSROOT "${_zt_src}/build/armhf-sysroot" CACHE PATH "Unpacked armhf packages")
endif()
set(CMAKE_FIND_ROOT_PATH "${ZT_ARMHF_SYSROOT}" /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
# Shared libraries of the sysroot are found at run time (under qemu) through the build rpath.
# Some packages (liblzma5, libbz2-1.0, zlib1g) install under /lib rather than /usr/lib. An old-style
# RPATH (not RUNPATH) also serves the libraries' own dependencies (libarchive's nettle, xml2, ...).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags -Wl,-rpath-link,${ZT_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf -Wl,-rpath,${ZT_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf -Wl,-rpath-link,${ZT_ARMHF_SYSROOT}/lib/arm-linux-gnueabihf -Wl,-rpath,${ZT_ARMHF_SYSROOT}/lib/arm-linux-gnueabihf")
