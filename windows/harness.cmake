# SPDX-License-Identifier: MIT
# The one harness every Windows test runs in, for a cross-built Windows tree:
#   - a wine prefix of the build's own (wine_prefix.cmake), in which
#     CMAKE_CROSSCOMPILING_EMULATOR runs every program;
#   - a COM port of that prefix played from a pseudo-terminal
#     (wine_port.py), for the programs that open a serial line;
#   - the MSVC-style host (msvc_host.c, msvc_host.cmake), linked the MSVC
#     way against an MSVC import library.
# Included from the top-level CMakeLists.txt, so that what it sets reaches
# every room:
#   NORVAK_QEL_WINDOWS_HARNESS_DIR, this folder, for PYTHONPATH
#   NORVAK_QEL_WINEPREFIX, NORVAK_QEL_WINE, NORVAK_QEL_WINE_PROGRAM
#   NORVAK_QEL_WINE_COM_PORT, NORVAK_QEL_WINE_COM_LINK and the target
#     norvak_qel_wine_ports, when a Python 3 drives the port; a test of the
#     port takes the RESOURCE_LOCK named after the link
#   NORVAK_QEL_MSVC_HOST (the script), NORVAK_QEL_MSVC_HOST_ARGS (its
#     tools) and NORVAK_QEL_MSVC_HOST_WINE, when clang and lld-link are there
set(NORVAK_QEL_WINDOWS_HARNESS_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake)

# The build maps COM17 to a fixed path, NORVAK_QEL_WINE_COM_LINK, once; each
# test points that path at a pseudo-terminal of its own.
if(Python3_Interpreter_FOUND)
  set(NORVAK_QEL_WINE_COM_PORT COM17)
  set(NORVAK_QEL_WINE_COM_LINK ${PROJECT_BINARY_DIR}/wine_ports/com17)
  set(mapped ${PROJECT_BINARY_DIR}/wine_ports/mapped.stamp)
  add_custom_command(
    OUTPUT ${mapped}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/wine_port.py setup
            ${NORVAK_QEL_WINE_PROGRAM} ${NORVAK_QEL_WINEPREFIX} ${NORVAK_QEL_WINE_COM_PORT}
            ${NORVAK_QEL_WINE_COM_LINK}
    COMMAND ${CMAKE_COMMAND} -E touch ${mapped}
    DEPENDS ${NORVAK_QEL_WINEPREFIX}/norvak_qel.stamp ${CMAKE_CURRENT_LIST_DIR}/wine_port.py
    COMMENT "wine ${NORVAK_QEL_WINE_COM_PORT} -> ${NORVAK_QEL_WINE_COM_LINK}"
    VERBATIM)
  add_custom_target(norvak_qel_wine_ports ALL DEPENDS ${mapped})
  add_dependencies(norvak_qel_wine_ports norvak_qel_wine_prefix)
  unset(mapped)
endif()

find_program(NORVAK_QEL_CLANG clang)
find_program(NORVAK_QEL_LLD_LINK NAMES lld-link lld-link-14)
if(NORVAK_QEL_CLANG AND NORVAK_QEL_LLD_LINK AND NORVAK_QEL_LLVM_DLLTOOL)
  set(NORVAK_QEL_MSVC_HOST ${CMAKE_CURRENT_LIST_DIR}/msvc_host.cmake)
  set(NORVAK_QEL_MSVC_HOST_ARGS
      -DCLANG=${NORVAK_QEL_CLANG} -DLLD_LINK=${NORVAK_QEL_LLD_LINK}
      -DDLLTOOL=${NORVAK_QEL_LLVM_DLLTOOL} -DBITS=${NORVAK_QEL_WINDOWS_BITS}
      -DSOURCE=${CMAKE_CURRENT_LIST_DIR}/msvc_host.c -DGOLDEN_DIR=${NORVAK_QEL_TEST_GENERATED_DIR})
  # The wine command as one argument of a test: -DWINE=${NORVAK_QEL_MSVC_HOST_WINE}.
  string(REPLACE ";" "\\;" NORVAK_QEL_MSVC_HOST_WINE "${NORVAK_QEL_WINE}")
else()
  norvak_qel_note("No clang, lld-link or llvm-dlltool: the MSVC-style host tests are left out")
endif()
