# Third-party libraries, all from Debian's packages. For the mingw target the header-only ones are
# taken from the host's /usr/include through a staging folder that holds only them, and the Brotli
# decoder is built from pinned sources (see BrotliFromNpm.cmake).
find_package(Threads REQUIRED)

if(WIN32)
  set(GLOWMERE_HOST_HEADERS ${CMAKE_BINARY_DIR}/_deps/host-headers)
  file(MAKE_DIRECTORY ${GLOWMERE_HOST_HEADERS})
  foreach(entry asio asio.hpp nlohmann)
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing: install libasio-dev and nlohmann-json3-dev")
    endif()
    file(CREATE_LINK /usr/include/${entry} ${GLOWMERE_HOST_HEADERS}/${entry} SYMBOLIC)
  endforeach()
endif()

# Standalone Asio with C++20 coroutines.
add_library(glowmere_asio INTERFACE)
add_library(glow::asio ALIAS glowmere_asio)
target_compile_definitions(glowmere_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(glowmere_asio INTERFACE Threads::Threads)
if(WIN32)
  target_include_directories(glowmere_asio SYSTEM INTERFACE ${GLOWMERE_HOST_HEADERS})
  target_compile_definitions(glowmere_asio INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_link_libraries(glowmere_asio INTERFACE ws2_32 mswsock)
endif()

# nlohmann-json.
add_library(glowmere_json INTERFACE)
add_library(glow::json ALIAS glowmere_json)
if(WIN32)
  target_include_directories(glowmere_json SYSTEM INTERFACE ${GLOWMERE_HOST_HEADERS})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  target_link_libraries(glowmere_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# Brotli decoder for the embedded start page.
if(WIN32)
  include(cmake/BrotliFromNpm.cmake)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  add_library(glowmere_brotlidec INTERFACE)
  target_link_libraries(glowmere_brotlidec INTERFACE PkgConfig::BROTLIDEC)
endif()
add_library(glow::brotlidec ALIAS glowmere_brotlidec)

# Deflate for PNG screenshots: ISA-L's igzip natively, zlib (static) for the Windows target.
# Screen capture on Linux talks to X through xcb (RandR monitors, MIT-SHM images).
if(WIN32)
  find_library(GLOWMERE_ZLIB_STATIC NAMES libz.a REQUIRED)
  find_path(GLOWMERE_ZLIB_INCLUDE zlib.h REQUIRED)
  add_library(glowmere_zlib INTERFACE)
  target_include_directories(glowmere_zlib SYSTEM INTERFACE ${GLOWMERE_ZLIB_INCLUDE})
  target_link_libraries(glowmere_zlib INTERFACE ${GLOWMERE_ZLIB_STATIC})
  add_library(glow::zlib ALIAS glowmere_zlib)
else()
  pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
  add_library(glowmere_isal INTERFACE)
  target_link_libraries(glowmere_isal INTERFACE PkgConfig::ISAL)
  add_library(glow::isal ALIAS glowmere_isal)
  pkg_check_modules(XCB_CAPTURE REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-shm)
  add_library(glowmere_xcb_capture INTERFACE)
  target_link_libraries(glowmere_xcb_capture INTERFACE PkgConfig::XCB_CAPTURE)
  add_library(glow::xcb_capture ALIAS glowmere_xcb_capture)

  # Wayland sessions: the compositor's capture protocol and the idle inhibitor, as client code
  # generated from the protocol files at build time. The wlroots protocol files ship with no
  # Debian package and are kept in protocol/; the standard ones come from wayland-protocols.
  pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
  pkg_get_variable(GLOWMERE_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
  if(NOT GLOWMERE_WAYLAND_PROTOCOLS_DIR)
    message(FATAL_ERROR "wayland-protocols is missing: install wayland-protocols")
  endif()
  find_program(GLOWMERE_WAYLAND_SCANNER wayland-scanner REQUIRED)
  set(protocol_out ${CMAKE_BINARY_DIR}/generated/wayland)
  file(MAKE_DIRECTORY ${protocol_out})
  set(protocol_sources)
  foreach(xml ${PROJECT_SOURCE_DIR}/protocol/wlr-screencopy-unstable-v1.xml
              ${PROJECT_SOURCE_DIR}/protocol/ext-image-copy-capture-v1.xml
              ${PROJECT_SOURCE_DIR}/protocol/ext-image-capture-source-v1.xml
              ${PROJECT_SOURCE_DIR}/protocol/ext-foreign-toplevel-list-v1.xml
              ${GLOWMERE_WAYLAND_PROTOCOLS_DIR}/unstable/idle-inhibit/idle-inhibit-unstable-v1.xml)
    get_filename_component(name ${xml} NAME_WE)
    add_custom_command(
      OUTPUT ${protocol_out}/${name}-client-protocol.h ${protocol_out}/${name}-protocol.c
      COMMAND ${GLOWMERE_WAYLAND_SCANNER} client-header ${xml} ${protocol_out}/${name}-client-protocol.h
      COMMAND ${GLOWMERE_WAYLAND_SCANNER} private-code ${xml} ${protocol_out}/${name}-protocol.c
      DEPENDS ${xml}
      VERBATIM)
    list(APPEND protocol_sources ${protocol_out}/${name}-client-protocol.h ${protocol_out}/${name}-protocol.c)
  endforeach()
  add_library(glowmere_wayland_protocols STATIC ${protocol_sources})
  target_include_directories(glowmere_wayland_protocols SYSTEM PUBLIC ${protocol_out})
  target_link_libraries(glowmere_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)
  add_library(glow::wayland_protocols ALIAS glowmere_wayland_protocols)
endif()

# The web engine of the Linux target.
if(NOT WIN32)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  # The GL renderer probe that picks the engine's rendering path.
  pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
  # Screen saver suspension and DPMS while the shell runs.
  pkg_check_modules(X11_AWAKE REQUIRED IMPORTED_TARGET x11 xext xscrnsaver)
  # The Wayland side of the window: the toolkit's own connection and surfaces.
  pkg_check_modules(GDK_WAYLAND REQUIRED IMPORTED_TARGET gtk+-wayland-3.0)
endif()

# The Linux device commands: the application-specific machine id (libsystemd) and
# NetworkManager's D-Bus API (GDBus).
if(NOT WIN32)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  # The desktop portal hands its screenshot over as a PNG file.
  pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
endif()

# The build-time compressor for embedded assets.
find_program(GLOWMERE_BROTLI_EXE brotli REQUIRED)

# GoogleTest from Debian's source package, built for whichever target this is.
if(GLOWMERE_BUILD_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing: install googletest (libgtest-dev)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
