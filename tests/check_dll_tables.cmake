# Reads the DLL's export and import tables with objdump. The export table must
# hold exactly the names of the .def file, undecorated; the DLL may import
# from Windows system DLLs only, never from a MinGW runtime DLL.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

if(NOT dump MATCHES "file format pei-i386")
  message(FATAL_ERROR "${DLL} is not a PE32 file for x86")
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
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(lower MATCHES "libgcc|libstdc|winpthread|mingw")
    message(FATAL_ERROR "imports the MinGW runtime DLL ${dll}")
  endif()
endforeach()

message(STATUS "exports (${expected_count}): ${exported}")
message(STATUS "imports: ${imports}")
