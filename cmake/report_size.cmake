# SPDX-License-Identifier: MIT
# Prints, and writes to OUTPUT, the flash and RAM that the static library
# LIBRARY takes on a microcontroller, from SIZE (arm-none-eabi-size): flash
# holds code, constants and the initial values of data; RAM holds data and
# bss.
execute_process(COMMAND ${SIZE} -t ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE status)
set(totals "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)[^\n]*\\(TOTALS\\)")
if(NOT status EQUAL 0 OR NOT table MATCHES "${totals}")
  message(FATAL_ERROR "${SIZE} -t ${LIBRARY} gave no totals:\n${table}")
endif()
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
get_filename_component(name ${LIBRARY} NAME)
string(CONCAT line "${name}: ${flash} bytes of flash (text ${CMAKE_MATCH_1} + data ${CMAKE_MATCH_2}), "
       "${ram} bytes of RAM (data ${CMAKE_MATCH_2} + bss ${CMAKE_MATCH_3})")
file(WRITE ${OUTPUT} "${line}\n")
message(STATUS "${line}")
