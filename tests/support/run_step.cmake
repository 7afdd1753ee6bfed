# SPDX-License-Identifier: MIT
# For the test scripts run with cmake -P: runs one command of a test and ends
# the script with the command's output when it fails, so a failed step says
# what it ran and what it printed.
function(norvak_qel_run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${command} failed (${status}):\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()
