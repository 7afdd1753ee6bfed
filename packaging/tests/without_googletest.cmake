# SPDX-License-Identifier: MIT
# A build on a machine without GoogleTest: configuring says so in one
# message, and everything but the tests still builds and installs. Expects
# SOURCE_DIR, WORK_DIR, GENERATOR, C_COMPILER and CXX_COMPILER.
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/support/run_step.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
          -DNORVAK_QEL_GTEST_SOURCE_DIR=${WORK_DIR}/no-googletest
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed (${status}):\n${out}\n${err}")
endif()
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
if(NOT said MATCHES "GoogleTest not found: the tests are skipped. *Install *libgtest-dev")
  message(FATAL_ERROR "configuring without GoogleTest did not say so:\n${out}\n${err}")
endif()
norvak_qel_run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
norvak_qel_run_step(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/stage)
foreach(file build/demo/qel_demo stage/include/norvak_qel_common.h)
  if(NOT EXISTS ${WORK_DIR}/${file})
    message(FATAL_ERROR "without GoogleTest, ${WORK_DIR}/${file} was not made")
  endif()
endforeach()
