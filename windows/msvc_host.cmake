# SPDX-License-Identifier: MIT
# Builds msvc_host.c the MSVC way and runs it under wine: clang for the MSVC
# ABI, lld-link with no default library, against the libraries' MSVC import
# libraries IMPORT_LIB and STREAM_IMPORT_LIB alone and a kernel32 import
# library for ExitProcess, made here with llvm-dlltool the way the build makes
# the libraries'. The program's exit code is the line of its first failed
# check. Expects CLANG, LLD_LINK, DLLTOOL, BITS (w32 or w64), INCLUDE_DIR,
# IMPORT_LIB, DLL, STREAM_IMPORT_LIB, STREAM_DLL, WORK_DIR, WINE (a list),
# SOURCE and GOLDEN_DIR (where the test support's golden_frames.h is).
# On x86 ExitProcess is __stdcall: the program refers to _ExitProcess@4 while
# kernel32 exports plain ExitProcess, which -k makes of it.
if(BITS STREQUAL "w64")
  set(triple x86_64-pc-windows-msvc)
  set(machine i386:x86-64)
  set(lld_machine x64)
  set(exit_process ExitProcess)
else()
  set(triple i686-pc-windows-msvc)
  set(machine i386)
  set(lld_machine x86)
  set(exit_process ExitProcess@4)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../tests/support/run_step.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n  ${exit_process}\n")
norvak_qel_run_step(${DLLTOOL} -m ${machine} -k -d ${WORK_DIR}/kernel32.def -l ${WORK_DIR}/kernel32.lib)
# -fno-builtin keeps the compiler from turning the byte loops into calls to a
# memset or memcmp that nothing here provides.
norvak_qel_run_step(${CLANG} --target=${triple} -std=c99 -O2 -ffreestanding -fno-builtin -Wall -Wextra -Werror
     -I ${INCLUDE_DIR} -I ${GOLDEN_DIR} -c ${SOURCE} -o ${WORK_DIR}/msvc_host.obj)
norvak_qel_run_step(${LLD_LINK} /nologo /nodefaultlib /entry:host_main /subsystem:console /machine:${lld_machine}
     /out:${WORK_DIR}/msvc_host.exe ${WORK_DIR}/msvc_host.obj ${IMPORT_LIB} ${STREAM_IMPORT_LIB}
     ${WORK_DIR}/kernel32.lib)
file(COPY ${DLL} ${STREAM_DLL} DESTINATION ${WORK_DIR})

execute_process(COMMAND ${WINE} ${WORK_DIR}/msvc_host.exe RESULT_VARIABLE status
                WORKING_DIRECTORY ${WORK_DIR})
get_filename_component(import_lib_name ${IMPORT_LIB} NAME)
get_filename_component(stream_import_lib_name ${STREAM_IMPORT_LIB} NAME)
string(APPEND import_lib_name " and ${stream_import_lib_name}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "msvc_host.exe linked against ${import_lib_name} exited with ${status}: "
                      "the line of msvc_host.c whose check failed, unless the loader refused it")
endif()
message(STATUS "msvc_host.exe linked against ${import_lib_name}: every check held")
