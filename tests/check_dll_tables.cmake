# SPDX-License-Identifier: MIT
# Reads the DLL's headers and its export and import tables with objdump. The
# DLL must be of the PE format FORMAT (pei-i386, pei-x86-64) and have an entry
# point (a missing entry symbol is only a linker warning, and leaves 0); the
# export table must hold exactly the names of the .def file DEF, undecorated;
# the DLL must import from msvcrt.dll alone, never from a MinGW runtime DLL.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

if(NOT dump MATCHES "file format ${FORMAT}\n")
  string(REGEX MATCH "file format [^\n]*" format "${dump}")
  message(FATAL_ERROR "${DLL}: ${format}, expected ${FORMAT}")
endif()

if(NOT dump MATCHES "\nAddressOfEntryPoint[ \t]+([0-9A-Fa-f]+)\n")
  message(FATAL_ERROR "objdump shows no AddressOfEntryPoint for ${DLL}")
endif()
set(entry ${CMAKE_MATCH_1})
if(entry MATCHES "^0+$")
  message(FATAL_ERROR "${DLL} has no entry point (AddressOfEntryPoint ${entry})")
endif()

# Rows of the name pointer table look like "\t[   0] name"; a decorated name
# (_name or name@8) would show there as it is.
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^+\n][^\n]*" rows "${dump}")
set(exported "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)

file(STRINGS ${DEF} def_lines REGEX "^  [A-Za-z_]")
set(expected "")
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" name)
  list(APPEND expected "${name}")
endforeach()
list(SORT expected)
list(LENGTH expected expected_count)

if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "export table:\n  ${exported}\nexpected the ${expected_count} names:\n  ${expected}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
string(REPLACE "DLL Name: " "" imports "${imports}")
string(TOLOWER "${imports}" lower)
if(NOT lower STREQUAL "msvcrt.dll")
  message(FATAL_ERROR "imports from ${imports}, expected msvcrt.dll alone")
endif()

message(STATUS "${FORMAT}, entry point at ${entry}")
message(STATUS "exports (${expected_count}): ${exported}")
message(STATUS "imports: ${imports}")
