# Cross build for arm64 Linux (Raspberry Pi OS 64-bit and other Debian 12 arm64 boards) with
# Debian's aarch64 toolchain, against an arm64 sysroot made from Debian's own packages by
# scripts/arm64-root.sh (made once, kept between runs). Tests run under qemu-user with that sysroot
# as the library root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(GLOWMERE_TARGET_TRIPLET aarch64-linux-gnu)
# The Debian architecture of the package (packaging/CMakeLists.txt).
set(GLOWMERE_DEB_ARCH arm64)

execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-root.sh sysroot
                OUTPUT_VARIABLE GLOWMERE_SYSROOT OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE sysroot_result)
if(NOT sysroot_result EQUAL 0 OR NOT IS_DIRECTORY "${GLOWMERE_SYSROOT}")
  message(FATAL_ERROR "scripts/arm64-root.sh could not make the arm64 sysroot")
endif()

set(CMAKE_C_COMPILER ${GLOWMERE_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${GLOWMERE_TARGET_TRIPLET}-g++)
set(CMAKE_SYSROOT ${GLOWMERE_SYSROOT})
# The sysroot's path is a cache folder of this machine: it stays out of what the compiler writes.
set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${GLOWMERE_SYSROOT}/=/")
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${GLOWMERE_SYSROOT}/=/")

set(CMAKE_FIND_ROOT_PATH ${GLOWMERE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files only, and prefixes their paths with the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${GLOWMERE_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${GLOWMERE_SYSROOT}/usr/lib/${GLOWMERE_TARGET_TRIPLET}/pkgconfig:${GLOWMERE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Every arm64 program a test starts, and every one those start, runs emulated (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-run.sh --ld-prefix ${GLOWMERE_SYSROOT} --)
