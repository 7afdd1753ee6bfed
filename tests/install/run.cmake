# Installs the built library to a fresh prefix, then builds and runs a small C
# consumer against it twice: through find_package and through pkg-config.
# A third build takes the source tree with add_subdirectory. Expects BUILD_DIR,
# WORK_DIR, SOURCE_DIR, PROJECT_DIR, C_COMPILER and PKG_CONFIG.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${command} failed (${status}):\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/find_package -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/find_package)
run(${WORK_DIR}/find_package/consumer)

set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs norvak_qel_common OUTPUT_VARIABLE flags
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find norvak_qel_common")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${SOURCE_DIR}/consumer.c ${flags} -o ${WORK_DIR}/consumer_pkg_config)
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(${WORK_DIR}/consumer_pkg_config)

set(embedding ${WORK_DIR}/add_subdirectory)
file(MAKE_DIRECTORY ${embedding})
file(COPY ${SOURCE_DIR}/consumer.c DESTINATION ${embedding})
file(WRITE ${embedding}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(embedding LANGUAGES C CXX)
add_subdirectory([[${PROJECT_DIR}]] norvak_qel_common)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE norvak_qel_common::norvak_qel_common)
")
run(${CMAKE_COMMAND} -S ${embedding} -B ${embedding}/build -DCMAKE_C_COMPILER=${C_COMPILER})
run(${CMAKE_COMMAND} --build ${embedding}/build)
if(EXISTS ${embedding}/build/norvak_qel_common/tests)
  message(FATAL_ERROR "an embedding project builds the library's tests")
endif()
run(${embedding}/build/consumer)
