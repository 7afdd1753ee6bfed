# SPDX-License-Identifier: MIT
# The hand-written qel(1) must keep up with the tool: every subcommand that
# `qel --help` lists is a section of the page, and, where groff is installed,
# the page renders without a warning. Expects QEL, MAN_PAGE and GROFF (empty
# when groff is missing).
execute_process(COMMAND ${QEL} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qel --help failed (${status})")
endif()
string(REGEX MATCH "Subcommands:\n(([ ]+[a-z-]+[^\n]*\n)+)" listed "${help}")
string(REGEX MATCHALL "\n  [a-z-]+" subcommands "\n${CMAKE_MATCH_1}")
list(LENGTH subcommands count)
if(count EQUAL 0)
  message(FATAL_ERROR "no subcommands found in qel --help:\n${help}")
endif()
file(READ ${MAN_PAGE} page)
foreach(subcommand ${subcommands})
  string(STRIP "${subcommand}" subcommand)
  string(REPLACE "-" "\\\\-" roff_name "${subcommand}")
  if(NOT page MATCHES "\n\\.TP\n\\.B ${roff_name}\n")
    message(FATAL_ERROR "${MAN_PAGE} has no section for `qel ${subcommand}`, which qel --help lists")
  endif()
endforeach()
message(STATUS "${count} subcommands in the page")

if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${MAN_PAGE} RESULT_VARIABLE status
                  ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on ${MAN_PAGE} (${status}):\n${warnings}")
  endif()
  message(STATUS "groff renders it without a warning")
endif()
