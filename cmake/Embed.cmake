# glowmere_embed(<target> NAME <symbol> FILE <path> [BROTLI] [REPLACE <from> <to>])
#
# Compiles <path> into <target> as `glow::embedded::<symbol>` (a glow::embedded::Blob, declared in
# core/embedded_blob.hpp). BROTLI stores the bytes Brotli-compressed (quality 11); REPLACE
# substitutes one literal text before that, exactly once (the build fails if it is not found).
set(GLOWMERE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(glowmere_embed target)
  cmake_parse_arguments(ARG "BROTLI" "NAME;FILE" "REPLACE" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/generated/embedded)
  set(out_cpp ${out_dir}/${ARG_NAME}.cpp)
  set(replace_args "")
  if(ARG_REPLACE)
    list(GET ARG_REPLACE 0 from)
    list(GET ARG_REPLACE 1 to)
    set(replace_args "-DREPLACE_FROM=${from}" "-DREPLACE_TO=${to}")
  endif()
  if(ARG_BROTLI)
    set(compress 1)
  else()
    set(compress 0)
  endif()
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND}
      -DINPUT=${ARG_FILE} -DOUTPUT_CPP=${out_cpp} -DSYMBOL=${ARG_NAME}
      -DCOMPRESS=${compress} -DBROTLI_EXE=${GLOWMERE_BROTLI_EXE} ${replace_args}
      -P ${GLOWMERE_EMBED_SCRIPT}
    DEPENDS ${ARG_FILE} ${GLOWMERE_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_FILE} as glow::embedded::${ARG_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp})
endfunction()
