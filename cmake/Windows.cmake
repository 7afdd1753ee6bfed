# SPDX-License-Identifier: MIT
# The Windows library: libnorvak_qel_common_w32.dll on x86, ..._w64.dll on
# x86-64, each with its module-definition file. A MinGW build makes the MinGW
# import library (lib...dll.a) and, from the same .def file, the MSVC one
# (norvak_qel_common_wNN.lib), so that MSVC users need no tool of their own.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(NORVAK_QEL_WINDOWS_BITS w64)
  set(NORVAK_QEL_DLLTOOL_MACHINE i386:x86-64)
  set(NORVAK_QEL_MSVC_MACHINE x64)
  # x86-64 has one calling convention and no name decoration.
  set(NORVAK_QEL_DLL_ENTRY DllMain)
else()
  set(NORVAK_QEL_WINDOWS_BITS w32)
  set(NORVAK_QEL_DLLTOOL_MACHINE i386)
  set(NORVAK_QEL_MSVC_MACHINE x86)
  set(NORVAK_QEL_DLL_ENTRY _DllMain@12)
endif()
# The export list has one home, the packaging room's template, written out
# here for this bitness.
set(NORVAK_QEL_DEF_FILE ${PROJECT_BINARY_DIR}/norvak_qel_common_${NORVAK_QEL_WINDOWS_BITS}.def)
configure_file(${PROJECT_SOURCE_DIR}/packaging/norvak_qel_common.def.in ${NORVAK_QEL_DEF_FILE} @ONLY)
set_target_properties(norvak_qel_common PROPERTIES OUTPUT_NAME
                                                   norvak_qel_common_${NORVAK_QEL_WINDOWS_BITS})

if(NOT NORVAK_QEL_BUILD_SHARED)
  return()
endif()

# The stream DLL takes GCC's helpers in, not from libgcc_s_dw2-1.dll: a
# program that loads that DLL beside its own static copy of the unwinder
# cannot catch its exceptions any more, and Windows has no such DLL anyway.
if(MINGW)
  target_link_options(norvak_qel_stream PRIVATE -static-libgcc)
endif()

# The .def file fixes the export table to the 19 names.
target_sources(norvak_qel_common PRIVATE ${NORVAK_QEL_DEF_FILE})
if(MINGW)
  # The entry point is DllMain itself, without the MinGW start-up code, so the
  # DLL imports nothing but the C runtime that ships with Windows. A missing
  # entry symbol is only a linker warning; the export table test catches it.
  target_link_options(norvak_qel_common PRIVATE -nostdlib -Wl,--entry,${NORVAK_QEL_DLL_ENTRY})
  target_link_libraries(norvak_qel_common PRIVATE msvcrt gcc)
else()
  # MSVC's linker makes norvak_qel_common_wNN.lib itself.
  return()
endif()

set(NORVAK_QEL_MSVC_IMPORT_LIB
    ${PROJECT_BINARY_DIR}/norvak_qel_common_${NORVAK_QEL_WINDOWS_BITS}.lib)
find_program(NORVAK_QEL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED
             DOC "llvm-dlltool, which makes the MSVC import library (Debian package llvm)")
get_target_property(NORVAK_QEL_DLL_BASENAME norvak_qel_common OUTPUT_NAME)
add_custom_command(
  OUTPUT ${NORVAK_QEL_MSVC_IMPORT_LIB}
  COMMAND ${NORVAK_QEL_LLVM_DLLTOOL} -m ${NORVAK_QEL_DLLTOOL_MACHINE} -d ${NORVAK_QEL_DEF_FILE}
          -D lib${NORVAK_QEL_DLL_BASENAME}.dll -l ${NORVAK_QEL_MSVC_IMPORT_LIB}
  DEPENDS ${NORVAK_QEL_DEF_FILE}
  COMMENT "MSVC import library ${NORVAK_QEL_MSVC_IMPORT_LIB}"
  VERBATIM)
add_custom_target(norvak_qel_msvc_import_lib ALL DEPENDS ${NORVAK_QEL_MSVC_IMPORT_LIB})
