# Reproducible artifacts: two builds of one commit, in any two folders, give the same bytes.
#
# GLOWMERE_SOURCE_DATE_EPOCH is the one timestamp every artifact carries: SOURCE_DATE_EPOCH from
# the environment when the caller sets it, else the commit time of HEAD, else (a source tree
# without git) the time of this file. Packaging hands it to CPack, gzip, makensis and wixl.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(GLOWMERE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE GLOWMERE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --absolute-git-dir
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A new commit moves the timestamp: configure again when HEAD's log grows.
    if(EXISTS "${git_dir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
    endif()
  endif()
  if(NOT GLOWMERE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${CMAKE_CURRENT_LIST_FILE} GLOWMERE_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) reads it from the environment.
set(ENV{SOURCE_DATE_EPOCH} ${GLOWMERE_SOURCE_DATE_EPOCH})
message(STATUS "Source date: ${GLOWMERE_SOURCE_DATE_EPOCH}")

# No build folder or source folder in what the compiler writes (debug information, __FILE__, the
# build id computed over both): each is written as a fixed relative name. GCC tries the
# last-given map first, so the build folder, which may lie inside the source folder, comes last.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")
if(WIN32)
  # The PE header's link time would otherwise be the moment of linking.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
