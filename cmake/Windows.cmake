# SPDX-License-Identifier: MIT
# The Windows libraries: libnorvak_qel_common_w32.dll and
# libnorvak_qel_stream_w32.dll on x86, ..._w64.dll on x86-64, each with its
# module-definition file. A MinGW build makes each one's MinGW import library
# (lib...dll.a) and, from the same .def file, the MSVC one
# (norvak_qel_common_wNN.lib, norvak_qel_stream_wNN.lib), so that MSVC users
# need no tool of their own.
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
if(NORVAK_QEL_BUILD_SHARED AND MINGW)
  find_program(NORVAK_QEL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED
               DOC "llvm-dlltool, which makes the MSVC import libraries (Debian package llvm)")
endif()

# Each library's export list has one home, the packaging room's template
# packaging/`target`.def.in, written out here for this bitness. Sets
# `prefix`_DEF_FILE and, for a MinGW DLL, `prefix`_MSVC_IMPORT_LIB.
function(norvak_qel_windows_library target prefix)
  set(basename ${target}_${NORVAK_QEL_WINDOWS_BITS})
  set(def_file ${PROJECT_BINARY_DIR}/${basename}.def)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${target}.def.in ${def_file} @ONLY)
  set(${prefix}_DEF_FILE ${def_file} PARENT_SCOPE)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${basename})
  if(NOT NORVAK_QEL_BUILD_SHARED)
    return()
  endif()

  # The .def file fixes the export table to the names it lists.
  target_sources(${target} PRIVATE ${def_file})
  if(NOT MINGW)
    # MSVC's linker makes the .lib itself.
    return()
  endif()
  # The entry point is DllMain itself, without the MinGW start-up code, so the
  # DLL imports nothing but the C runtime that ships with Windows, and takes
  # GCC's helpers from libgcc.a rather than a libgcc DLL. A missing entry
  # symbol is only a linker warning; the export table test catches it.
  target_link_options(${target} PRIVATE -nostdlib -Wl,--entry,${NORVAK_QEL_DLL_ENTRY})
  target_link_libraries(${target} PRIVATE msvcrt gcc)

  set(import_lib ${PROJECT_BINARY_DIR}/${basename}.lib)
  add_custom_command(
    OUTPUT ${import_lib}
    COMMAND ${NORVAK_QEL_LLVM_DLLTOOL} -m ${NORVAK_QEL_DLLTOOL_MACHINE} -d ${def_file}
            -D lib${basename}.dll -l ${import_lib}
    DEPENDS ${def_file}
    COMMENT "MSVC import library ${import_lib}"
    VERBATIM)
  add_custom_target(${target}_msvc_import_lib ALL DEPENDS ${import_lib})
  set(${prefix}_MSVC_IMPORT_LIB ${import_lib} PARENT_SCOPE)
endfunction()

norvak_qel_windows_library(norvak_qel_common NORVAK_QEL)
norvak_qel_windows_library(norvak_qel_stream NORVAK_QEL_STREAM)
