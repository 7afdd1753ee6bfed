# SPDX-License-Identifier: MIT
# Reads the shared tables at configure time, for the tests of every language
# that has no JSON reader of its own; included by tests/support/CMakeLists.txt
# and csharp/tests/CMakeLists.txt.
#
# norvak_qel_write_golden_frames(TABLE TEMPLATE OUTPUT): the golden table
# (golden_frames.json) as the C header OUTPUT: golden_NAME, an array of
# uint8_t, for every entry, and the tables golden_commands and
# golden_net_messages that list them with their calls.
#
# norvak_qel_format_table(VARIABLE TABLE SECTION FIELDS PATTERN NONE): PATTERN
# once for each entry of the array SECTION of TABLE, {FIELD} replaced by the
# entry's value for each of FIELDS, by NONE where the table holds null, and
# {c_bytes} by the entry's bytes as "0xEB, 0x90, ...".

# "EB 90 ..." as "0xEB, 0x90, ..."
function(c_bytes result text)
  string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f]) *" "0x\\1, " values "${text}")
  string(REGEX REPLACE ", $" "" values "${values}")
  set(${result} "${values}" PARENT_SCOPE)
endfunction()

function(norvak_qel_write_golden_frames table template output)
  file(READ ${table} golden)

  # An argument as C writes it; INT_MIN has no literal of its own.
  function(c_long result value)
    if(value STREQUAL "-2147483648")
      set(value INT_MIN)
    elseif(value STREQUAL "2147483647")
      set(value INT_MAX)
    endif()
    set(${result} "${value}" PARENT_SCOPE)
  endfunction()

  set(arrays "")
  set(commands "")
  string(JSON count LENGTH "${golden}" commands)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${golden}" commands ${i} name)
    string(JSON encoder GET "${golden}" commands ${i} encoder)
    string(JSON bytes GET "${golden}" commands ${i} bytes)
    string(JSON argc LENGTH "${golden}" commands ${i} args)
    set(args "")
    set(shown "")
    if(argc GREATER 0)
      math(EXPR last_arg "${argc} - 1")
      foreach(a RANGE ${last_arg})
        string(JSON value GET "${golden}" commands ${i} args ${a})
        c_long(value ${value})
        list(APPEND args ${value})
      endforeach()
    endif()
    list(JOIN args ", " shown)
    if(argc LESS 2)
      list(APPEND args 0)
    endif()
    if(argc LESS 1)
      list(APPEND args 0)
    endif()
    list(JOIN args ", " padded)
    c_bytes(values "${bytes}")
    string(APPEND arrays "/* ${encoder}(${shown}) */\n"
                         "static const uint8_t golden_${name}[] = {${values}};\n")
    string(APPEND commands "    {\"${name}\", \"${encoder}\", ${argc}, {${padded}}, golden_${name}},\n")
  endforeach()

  set(nets "")
  string(JSON count LENGTH "${golden}" net_messages)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${golden}" net_messages ${i} name)
    string(JSON payload GET "${golden}" net_messages ${i} payload)
    string(JSON bytes GET "${golden}" net_messages ${i} bytes)
    c_bytes(values "${bytes}")
    string(APPEND arrays "/* the network message around the payload \"${payload}\" */\n"
                         "static const uint8_t golden_${name}[] = {${values}};\n")
    if(payload STREQUAL "")
      set(payload_ref "NULL, 0")
    else()
      c_bytes(payload_values "${payload}")
      string(APPEND arrays "static const uint8_t golden_${name}_payload[] = {${payload_values}};\n")
      set(payload_ref "golden_${name}_payload, sizeof golden_${name}_payload")
    endif()
    string(APPEND nets
           "    {\"${name}\", ${payload_ref}, golden_${name}, sizeof golden_${name}},\n")
  endforeach()

  string(JSON count LENGTH "${golden}" frames)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${golden}" frames ${i})
    string(JSON what GET "${golden}" frames ${name} call)
    string(JSON bytes GET "${golden}" frames ${name} bytes)
    c_bytes(values "${bytes}")
    string(APPEND arrays "/* ${what} */\nstatic const uint8_t golden_${name}[] = {${values}};\n")
  endforeach()

  set(NORVAK_QEL_GOLDEN_ARRAYS "${arrays}")
  set(NORVAK_QEL_GOLDEN_COMMANDS "${commands}")
  set(NORVAK_QEL_GOLDEN_NET_MESSAGES "${nets}")
  configure_file(${template} ${output} @ONLY)
endfunction()

function(norvak_qel_format_table variable table section fields pattern none)
  file(READ ${table} json)
  set(formatted "")
  string(JSON count LENGTH "${json}" ${section})
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    set(entry "${pattern}")
    foreach(field IN LISTS fields)
      string(JSON type ERROR_VARIABLE missing TYPE "${json}" ${section} ${i} ${field})
      if(missing)
        message(FATAL_ERROR "${table}: ${section}[${i}] has no ${field}")
      elseif(type STREQUAL "NULL")
        set(value "${none}")
      else()
        string(JSON value GET "${json}" ${section} ${i} ${field})
      endif()
      if(field STREQUAL "bytes")
        c_bytes(values "${value}")
        string(REPLACE "{c_bytes}" "${values}" entry "${entry}")
      endif()
      string(REPLACE "{${field}}" "${value}" entry "${entry}")
    endforeach()
    string(APPEND formatted "${entry}")
  endforeach()
  set(${variable} "${formatted}" PARENT_SCOPE)
endfunction()
