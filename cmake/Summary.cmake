# SPDX-License-Identifier: MIT
# One summary of the configuration, printed once at the end of the top-level
# CMakeLists.txt: what is built and tested, and what is left out and why. The
# parts of the tree add their lines with norvak_qel_note(TEXT...), whose
# arguments are joined as message() joins them.
# The lines are kept as one string: a note may hold a semicolon.
function(norvak_qel_note)
  set(line "\n  - ")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    string(APPEND line "${ARGV${i}}")
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY NORVAK_QEL_NOTES "${line}")
endfunction()

function(norvak_qel_print_notes)
  get_property(notes GLOBAL PROPERTY NORVAK_QEL_NOTES)
  message(STATUS "${PROJECT_NAME} ${PROJECT_VERSION}: what this build makes and tests${notes}")
endfunction()
