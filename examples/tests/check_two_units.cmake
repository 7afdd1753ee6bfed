# SPDX-License-Identifier: MIT
# Two units served from one process: two different sample streams go through
# two streams at once (examples/two_units), and every frame of each must come
# out, credited to its own unit, at its offset, in its stream's order.
#
#   cmake -DTWO_UNITS=exe -DSAMPLE_STREAM=exe -DWORK_DIR=dir
#         [-DEMULATOR=command|arg...] -P check_two_units.cmake
#
# EMULATOR runs the programs (wine or qemu for a cross build). Files are named
# relative to WORK_DIR, which a program under an emulator reads as well as a
# native one.
foreach(var TWO_UNITS SAMPLE_STREAM WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# The emulator's arguments come separated by "|", which a test command keeps.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The manifest lines "OFFSET KIND HEX" of a stream, as the example prints them
# for `unit`: "UNIT OFFSET KIND HEX".
function(expected_lines unit manifest out)
  file(STRINGS ${manifest} lines)
  set(result "")
  foreach(line IN LISTS lines)
    string(APPEND result "${unit} ${line}\n")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Different lengths and seeds, so that the streams differ from the first frame.
set(frames_1 400)
set(frames_2 347)
foreach(unit 1 2)
  execute_process(COMMAND ${EMULATOR} ${SAMPLE_STREAM} unit${unit}.bin unit${unit}.txt
                          ${frames_${unit}} ${unit}
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "sample_stream failed: ${status}")
  endif()
  expected_lines(${unit} ${WORK_DIR}/unit${unit}.txt expected_${unit})
endforeach()
if(expected_1 STREQUAL "" OR expected_2 STREQUAL "" OR expected_1 STREQUAL expected_2)
  message(FATAL_ERROR "the sample streams are empty or alike")
endif()

execute_process(COMMAND ${EMULATOR} ${TWO_UNITS} unit1.bin unit2.bin
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "two_units exited with ${status}: ${err}")
endif()
string(REPLACE "\r" "" out "${out}")

# Each unit's lines, in the order printed.
string(REGEX REPLACE "\n$" "" trimmed "${out}")
string(REPLACE "\n" ";" printed "${trimmed}")
set(got_1 "")
set(got_2 "")
set(interleaved FALSE)
set(previous "")
foreach(line IN LISTS printed)
  if(line MATCHES "^([12]) ")
    set(unit ${CMAKE_MATCH_1})
    string(APPEND got_${unit} "${line}\n")
    if(previous AND NOT previous STREQUAL unit)
      set(interleaved TRUE)
    endif()
    set(previous ${unit})
  else()
    message(FATAL_ERROR "a line of no unit: ${line}")
  endif()
endforeach()

foreach(unit 1 2)
  if(NOT got_${unit} STREQUAL expected_${unit})
    file(WRITE ${WORK_DIR}/got${unit}.txt "${got_${unit}}")
    file(WRITE ${WORK_DIR}/expected${unit}.txt "${expected_${unit}}")
    message(FATAL_ERROR "unit ${unit} did not get every frame of its stream: compare "
                        "${WORK_DIR}/got${unit}.txt with ${WORK_DIR}/expected${unit}.txt")
  endif()
  string(REGEX MATCHALL "\n" count "${got_${unit}}")
  list(LENGTH count count)
  message(STATUS "unit ${unit}: ${count} frames")
endforeach()
# The units took turns: both streams were in flight at once.
if(NOT interleaved)
  message(FATAL_ERROR "the units' frames did not interleave")
endif()
