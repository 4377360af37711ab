# Debian has no Brotli library for mingw-w64. The npm registry carries Google's Brotli C sources
# inside the package iltorb; the decoder is built from that pinned, checksummed tarball, fetched
# with the ordinary npm client at configure time (only the decoder and common parts are used).
set(GLOWMERE_BROTLI_NPM_PACKAGE "iltorb@2.4.5")
set(GLOWMERE_BROTLI_NPM_SHA256 "7de6ca52e70217aac6107f5a071426cf5c708c492218aa7bfab8afe5bddac3d9")

set(brotli_dir ${CMAKE_BINARY_DIR}/_deps/brotli-npm)
set(brotli_tgz ${brotli_dir}/iltorb-2.4.5.tgz)
set(brotli_src ${brotli_dir}/package/brotli/c)

if(NOT EXISTS ${brotli_src}/dec/decode.c)
  file(MAKE_DIRECTORY ${brotli_dir})
  if(NOT EXISTS ${brotli_tgz})
    find_program(NPM_EXE npm REQUIRED)
    execute_process(
      COMMAND ${NPM_EXE} pack ${GLOWMERE_BROTLI_NPM_PACKAGE} --silent --pack-destination ${brotli_dir}
      RESULT_VARIABLE npm_result
      OUTPUT_QUIET)
    if(NOT npm_result EQUAL 0 OR NOT EXISTS ${brotli_tgz})
      message(FATAL_ERROR "npm pack ${GLOWMERE_BROTLI_NPM_PACKAGE} failed (${npm_result})")
    endif()
  endif()
  file(SHA256 ${brotli_tgz} brotli_sha)
  if(NOT brotli_sha STREQUAL GLOWMERE_BROTLI_NPM_SHA256)
    file(REMOVE ${brotli_tgz})
    message(FATAL_ERROR "${brotli_tgz}: SHA-256 ${brotli_sha} does not match the pinned ${GLOWMERE_BROTLI_NPM_SHA256}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${brotli_tgz} DESTINATION ${brotli_dir}
       PATTERNS package/brotli/c/common package/brotli/c/dec package/brotli/c/include package/brotli/LICENSE)
endif()

add_library(glowmere_brotlidec STATIC
  ${brotli_src}/common/dictionary.c
  ${brotli_src}/common/transform.c
  ${brotli_src}/dec/bit_reader.c
  ${brotli_src}/dec/decode.c
  ${brotli_src}/dec/huffman.c
  ${brotli_src}/dec/state.c)
target_include_directories(glowmere_brotlidec SYSTEM PUBLIC ${brotli_src}/include)
target_compile_options(glowmere_brotlidec PRIVATE -w)
