# Cross build for Windows x64 with Debian's mingw-w64 (posix thread model, needed by std::thread
# and Asio). The runtime is linked statically so the .exe files run on a bare Windows and Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GLOWMERE_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${GLOWMERE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GLOWMERE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${GLOWMERE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GLOWMERE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows test programs run under Wine through this wrapper (private prefix in the build tree).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
