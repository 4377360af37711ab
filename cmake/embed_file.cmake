# Script mode helper of glowmere_embed(): turns one file into a C++ source holding its bytes.
cmake_minimum_required(VERSION 3.25)
get_filename_component(out_dir ${OUTPUT_CPP} DIRECTORY)
set(stage ${out_dir}/${SYMBOL}.stage)

file(READ ${INPUT} content)
if(DEFINED REPLACE_FROM)
  string(FIND "${content}" "${REPLACE_FROM}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${INPUT}: '${REPLACE_FROM}' not found")
  endif()
  string(REPLACE "${REPLACE_FROM}" "${REPLACE_TO}" content "${content}")
endif()
file(WRITE ${stage} "${content}")
file(SIZE ${stage} plain_size)

set(stored ${stage})
if(COMPRESS)
  set(stored ${stage}.br)
  execute_process(COMMAND ${BROTLI_EXE} --quality=11 --force --output=${stored} ${stage}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${stage}")
  endif()
endif()

file(READ ${stored} hex HEX)
file(SIZE ${stored} stored_size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")

file(WRITE ${OUTPUT_CPP}.tmp
"// Generated at build time from ${INPUT}; do not edit.
#include \"core/embedded_blob.hpp\"

namespace glow::embedded {
namespace {
constexpr unsigned char kBytes[] = {
    ${bytes}
};
}  // namespace

extern const Blob ${SYMBOL}{kBytes, ${stored_size}, ${plain_size}, ${COMPRESS}};
}  // namespace glow::embedded
")
file(COPY_FILE ${OUTPUT_CPP}.tmp ${OUTPUT_CPP} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT_CPP}.tmp)
