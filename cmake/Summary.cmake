# SPDX-License-Identifier: MIT
# One summary of the configuration, printed once at the end of the top-level
# CMakeLists.txt: what is built and tested, and what is left out and why. The
# parts of the tree add their lines with norvak_qel_note(TEXT...), whose
# arguments are joined as message() joins them.
function(norvak_qel_note)
  string(JOIN "" line ${ARGN})
  set_property(GLOBAL APPEND PROPERTY NORVAK_QEL_NOTES "${line}")
endfunction()

function(norvak_qel_print_notes)
  get_property(notes GLOBAL PROPERTY NORVAK_QEL_NOTES)
  set(text "${PROJECT_NAME} ${PROJECT_VERSION}: what this build makes and tests")
  foreach(note IN LISTS notes)
    string(APPEND text "\n  - ${note}")
  endforeach()
  message(STATUS "${text}")
endfunction()
