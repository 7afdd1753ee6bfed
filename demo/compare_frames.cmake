# SPDX-License-Identifier: MIT
# Runs the demo on the sample and compares the frames it prints with the
# generator's manifest, kind and bytes, in order.
execute_process(COMMAND ${DEMO} ${SAMPLE} OUTPUT_VARIABLE printed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "demo failed: ${status}")
endif()
string(REGEX MATCHALL "(state|target|reply) +[0-9A-F][0-9A-F]( [0-9A-F][0-9A-F])*" recovered "${printed}")
string(REGEX REPLACE " +" " " recovered "${recovered}")
file(STRINGS ${MANIFEST} expected)
list(TRANSFORM expected REPLACE "^[0-9]+ " "")
list(LENGTH expected count)
if(count EQUAL 0)
  message(FATAL_ERROR "the manifest lists no frame")
endif()
if(NOT recovered STREQUAL expected)
  message(FATAL_ERROR "recovered:\n${recovered}\nexpected:\n${expected}")
endif()
message(STATUS "the demo recovered all ${count} frames")
