# SPDX-License-Identifier: MIT
# The wine prefix of a cross-built Windows tree, made by the build under the
# build tree. Gives:
#   NORVAK_QEL_WINEPREFIX   the prefix directory
#   NORVAK_QEL_WINE         a command that runs a Windows program in it
#   norvak_qel_wine_prefix  the target that makes it; tests that start wine
#                           themselves need nothing more, since it is built
#                           with everything else
# and makes CMAKE_CROSSCOMPILING_EMULATOR run every program in that prefix.
find_program(NORVAK_QEL_WINE_PROGRAM wine REQUIRED)
set(NORVAK_QEL_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(NORVAK_QEL_WINE ${CMAKE_COMMAND} -E env WINEPREFIX=${NORVAK_QEL_WINEPREFIX} WINEDEBUG=-all
                    WINEDLLOVERRIDES=mscoree,mshtml= ${NORVAK_QEL_WINE_PROGRAM})
set(CMAKE_CROSSCOMPILING_EMULATOR ${NORVAK_QEL_WINE})
add_custom_command(
  OUTPUT ${NORVAK_QEL_WINEPREFIX}/norvak_qel.stamp
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${NORVAK_QEL_WINEPREFIX} -DWINE=${NORVAK_QEL_WINE_PROGRAM}
          -DSTAMP=${NORVAK_QEL_WINEPREFIX}/norvak_qel.stamp -P
          ${CMAKE_CURRENT_LIST_DIR}/make_wine_prefix.cmake
  COMMENT "wine prefix ${NORVAK_QEL_WINEPREFIX}"
  VERBATIM)
add_custom_target(norvak_qel_wine_prefix ALL DEPENDS ${NORVAK_QEL_WINEPREFIX}/norvak_qel.stamp)
