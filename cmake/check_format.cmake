# SPDX-License-Identifier: MIT
# Every C and C++ source of the repository is as the repo's .clang-format
# writes it. Expects CLANG_FORMAT and SOURCE_DIR; reads the files git tracks
# when GIT is given and the tree is a checkout, else every source under the
# rooms of the tree.
cmake_minimum_required(VERSION 3.25)
set(files "")
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} ls-files -- *.c *.cpp *.h WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE listed RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    string(REPLACE "\n" ";" files "${listed}")
    list(TRANSFORM files PREPEND ${SOURCE_DIR}/)
  endif()
endif()
if(NOT files)
  file(GLOB_RECURSE files ${SOURCE_DIR}/*.c ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h)
  list(FILTER files EXCLUDE REGEX "^${SOURCE_DIR}/build/")
endif()
list(FILTER files EXCLUDE REGEX "^$")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "not clang-format clean; clang-format -i fixes the files named above")
endif()
list(LENGTH files count)
message(STATUS "${count} files clang-format clean")
