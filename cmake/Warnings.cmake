# Project-wide warning set, applied to our own targets only (not to GoogleTest or Brotli).
add_library(glowmere_warnings INTERFACE)
target_compile_options(glowmere_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
# GCC 12 takes Asio's coroutine frame allocator (a sized operator delete on the frame class) for a
# mismatched new/delete pair in every coroutine; the pair is Asio's own and matches.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(glowmere_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()
if(GLOWMERE_WERROR)
  target_compile_options(glowmere_warnings INTERFACE -Werror)
endif()

if(GLOWMERE_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "GLOWMERE_SANITIZE is for the native Linux build")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
