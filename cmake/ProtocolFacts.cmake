# SPDX-License-Identifier: MIT
# The protocol's facts as the public headers define them, for every binding
# that writes them into a file of its own language at configure time: the
# headers stay their one source, and nothing is typed again by hand.
#
# Including this module reads include/norvak_qel_common.h and
# include/norvak_qel_stream.h and sets, in the including scope:
#   NORVAK_QEL_PROTOCOL_HEADERS  the two headers' paths;
#   NORVAK_QEL_PROTOCOL_FACTS    the names, without NORVAK_QEL_, of every
#                                object-like NORVAK_QEL_ macro whose value is
#                                an integer (FRAME_SIZE, PITCH_MIN, KIND_STATE,
#                                HOST_SYNC0, STREAM_REPLY, ...), in header order;
#   NORVAK_QEL_<name>            each one's value, in decimal;
#   NORVAK_QEL_COMMAND_CODES     the command code table (NORVAK_QEL_COMMAND_CODES
#                                (X)) in index order, in decimal, a CMake list;
#   NORVAK_QEL_COMMAND_CODE_LIST the same joined by ", ", for an array literal;
#   NORVAK_QEL_PROTOCOL_TEXTS    the names of the facts that a list of the
#                                headers words, X(NORVAK_QEL_<name>, "text")
#                                (ENCODER_SET_ANGLE, DEPARTS_CHECKSUM, ...);
#   NORVAK_QEL_<name>_TEXT       each one's text ("set-angle", "bad checksum").
# and defines:
#   norvak_qel_format_protocol_facts(<variable> <pattern>)
#     sets <variable> to <pattern> once per fact, {name} and {value} replaced,
#     for a template's block of constants;
#   norvak_qel_format_protocol_texts(<variable> <pattern> [<prefix>])
#     the same once per worded fact, {name} and {text} replaced; with
#     <prefix>, only the facts whose names start with it (ENCODER_);
#   norvak_qel_configure_protocol_file(<input> <output>)
#     configure_file(@ONLY) that refuses a template naming a variable that is
#     not set, and reconfigures when a header changes.
# Runs in a project and in script mode (cmake -P) alike.

cmake_path(SET norvak_qel_include NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../include")
set(NORVAK_QEL_PROTOCOL_HEADERS ${norvak_qel_include}/norvak_qel_common.h
                                ${norvak_qel_include}/norvak_qel_stream.h)
set(NORVAK_QEL_PROTOCOL_FACTS "")
set(NORVAK_QEL_COMMAND_CODES "")
set(NORVAK_QEL_PROTOCOL_TEXTS "")

# An integer literal as C writes one: decimal or hex, perhaps negative and in
# parentheses, perhaps with an unsigned suffix.
set(norvak_qel_integer [[\(?(-?)(0[xX][0-9A-Fa-f]+|[0-9]+)[uU]?\)?]])
foreach(header IN LISTS NORVAK_QEL_PROTOCOL_HEADERS)
  file(STRINGS ${header} definitions REGEX "^#define NORVAK_QEL_[A-Z0-9_]+ ")
  foreach(definition IN LISTS definitions)
    if(NOT definition MATCHES "^#define NORVAK_QEL_([A-Z0-9_]+) +${norvak_qel_integer} *$")
      continue()  # an attribute or an expression: no fact
    endif()
    set(name ${CMAKE_MATCH_1})
    math(EXPR value "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    if(DEFINED NORVAK_QEL_${name} AND NOT NORVAK_QEL_${name} STREQUAL value)
      message(FATAL_ERROR "NORVAK_QEL_${name} = ${value} in ${header} would hide "
                          "the variable NORVAK_QEL_${name} = ${NORVAK_QEL_${name}}")
    endif()
    set(NORVAK_QEL_${name} ${value})
    list(APPEND NORVAK_QEL_PROTOCOL_FACTS ${name})
  endforeach()
  # The code table: the X-macro's continuation lines up to its last.
  file(READ ${header} text)
  if(text MATCHES "#define NORVAK_QEL_COMMAND_CODES\\(X\\)(([^\n]*\\\\\n)*[^\n]*)")
    string(REGEX MATCHALL "X\\([0-9]+, *(0[xX][0-9A-Fa-f]+|[0-9]+)\\)" entries
                          "${CMAKE_MATCH_1}")
    set(index 0)
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "X\\(${index}, *([0-9A-Fa-fxX]+)\\)")
        message(FATAL_ERROR "${header}: the command code table lists ${entry} where "
                            "index ${index} belongs")
      endif()
      math(EXPR code "${CMAKE_MATCH_1}")
      list(APPEND NORVAK_QEL_COMMAND_CODES ${code})
      math(EXPR index "${index} + 1")
    endforeach()
  endif()
  # The words of the encoders and departures: X(NORVAK_QEL_<name>, "text").
  string(REGEX MATCHALL "X\\(NORVAK_QEL_[A-Z0-9_]+, *\"[^\"]*\"\\)" entries "${text}")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "X\\(NORVAK_QEL_([A-Z0-9_]+), *\"([^\"]*)\"\\)" entry "${entry}")
    if(NOT DEFINED NORVAK_QEL_${CMAKE_MATCH_1})
      message(FATAL_ERROR "${header} words NORVAK_QEL_${CMAKE_MATCH_1}, which it does not define")
    endif()
    list(APPEND NORVAK_QEL_PROTOCOL_TEXTS ${CMAKE_MATCH_1})
    set(NORVAK_QEL_${CMAKE_MATCH_1}_TEXT "${CMAKE_MATCH_2}")
  endforeach()
endforeach()
list(LENGTH NORVAK_QEL_COMMAND_CODES norvak_qel_codes)
if(NOT norvak_qel_codes EQUAL NORVAK_QEL_COMMAND_COUNT)
  message(FATAL_ERROR "The headers' command code table holds ${norvak_qel_codes} entries, "
                      "NORVAK_QEL_COMMAND_COUNT says ${NORVAK_QEL_COMMAND_COUNT}")
endif()
list(JOIN NORVAK_QEL_COMMAND_CODES ", " NORVAK_QEL_COMMAND_CODE_LIST)
unset(norvak_qel_include)
unset(norvak_qel_integer)
unset(norvak_qel_codes)

# <pattern> once per name of the list <names>, {name} replaced and {<field>}
# by NORVAK_QEL_<name><suffix>.
function(norvak_qel_format_each variable pattern names field suffix)
  set(text "")
  foreach(name IN LISTS ${names})
    string(REPLACE "{name}" "${name}" line "${pattern}")
    string(REPLACE "{${field}}" "${NORVAK_QEL_${name}${suffix}}" line "${line}")
    string(APPEND text "${line}")
  endforeach()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(norvak_qel_format_protocol_facts variable pattern)
  norvak_qel_format_each(text "${pattern}" NORVAK_QEL_PROTOCOL_FACTS value "")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(norvak_qel_format_protocol_texts variable pattern)
  set(worded ${NORVAK_QEL_PROTOCOL_TEXTS})
  if(ARGC GREATER 2)
    list(FILTER worded INCLUDE REGEX "^${ARGV2}")
  endif()
  norvak_qel_format_each(text "${pattern}" worded text _TEXT)
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(norvak_qel_configure_protocol_file input output)
  file(READ ${input} template)
  string(REGEX MATCHALL "@[A-Za-z_][A-Za-z0-9_]*@" references "${template}")
  foreach(reference IN LISTS references)
    string(REPLACE "@" "" name ${reference})
    if(NOT DEFINED ${name})
      message(FATAL_ERROR "${input} names ${reference}, which is not set")
    endif()
  endforeach()
  configure_file(${input} ${output} @ONLY)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NORVAK_QEL_PROTOCOL_HEADERS})
  endif()
endfunction()
