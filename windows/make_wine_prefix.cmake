# SPDX-License-Identifier: MIT
# Creates the wine prefix PREFIX that the build's Windows programs run in, so
# that no test depends on ~/.wine. A prefix made before wine64 was installed,
# or for win32 only, refuses 64-bit programs ("Bad EXE format"); it is made
# again. A prefix with syswow64 runs 32- and 64-bit programs both.
#   cmake -DPREFIX=dir -DWINE=wine [-DSTAMP=file] -P make_wine_prefix.cmake
if(NOT PREFIX OR NOT WINE)
  message(FATAL_ERROR
            "usage: cmake -DPREFIX=dir -DWINE=wine [-DSTAMP=file] -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
if(NOT EXISTS ${PREFIX}/drive_c/windows/syswow64)
  file(REMOVE_RECURSE ${PREFIX})
  file(MAKE_DIRECTORY ${PREFIX})
  # No Mono or Gecko: their installers would ask on a display.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} WINEDEBUG=-all
            WINEDLLOVERRIDES=mscoree,mshtml= ${WINE} wineboot --init
    RESULT_VARIABLE status)
  # wineboot returns before the prefix is written out; wineserver -w waits.
  get_filename_component(wine_dir ${WINE} DIRECTORY)
  find_program(wineserver NAMES wineserver HINTS ${wine_dir} /usr/lib/wine)
  if(wineserver)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} ${wineserver} -w)
  endif()
  if(NOT status EQUAL 0 OR NOT EXISTS ${PREFIX}/drive_c/windows/syswow64)
    message(FATAL_ERROR "wineboot did not make a 64-bit prefix in ${PREFIX} "
                        "(is wine64 installed beside wine32?)")
  endif()
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
