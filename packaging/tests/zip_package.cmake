# SPDX-License-Identifier: MIT
# Makes the build's ZIP package, unpacks it and checks that a Windows
# developer has all they need in it, for each of the two libraries: the DLL in
# bin/, the MinGW import library, the MSVC import library and the .def file in
# lib/, the header in include/, the CMake package and the pkg-config module;
# and the licence; the DLLs stripped of their debug information. Then builds hosts from what it holds alone, the MSVC-style
# one of the Windows harness (MSVC_HOST, msvc_host.cmake) and a MinGW one of
# each library, and runs them under wine. Expects BUILD_DIR, WORK_DIR, BITS,
# C_COMPILER, CPACK, CONSUMERS_DIR (consumer.c and stream_consumer.c), WINE,
# MSVC_HOST, ZIP_TABLE, OBJDUMP and what msvc_host.cmake expects but its paths.
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/support/run_step.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
norvak_qel_run_step(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G ZIP -B ${WORK_DIR}/packages)
file(GLOB zips ${WORK_DIR}/packages/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one ZIP package, found: ${zips}")
endif()
file(ARCHIVE_EXTRACT INPUT ${zips} DESTINATION ${WORK_DIR}/unpacked)
get_filename_component(top ${zips} NAME_WLE)
set(root ${WORK_DIR}/unpacked/${top})

set(held_files LICENSE)
foreach(library norvak_qel_common norvak_qel_stream)
  list(APPEND held_files bin/lib${library}_${BITS}.dll lib/lib${library}_${BITS}.dll.a
       lib/${library}_${BITS}.lib lib/${library}_${BITS}.def include/${library}.h
       lib/cmake/${library}/${library}Config.cmake lib/pkgconfig/${library}.pc)
endforeach()
foreach(file ${held_files})
  if(NOT EXISTS ${root}/${file})
    file(GLOB_RECURSE held RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
    string(REPLACE ";" "\n  " held "${held}")
    message(FATAL_ERROR "${zips} lacks ${top}/${file}; it holds:\n  ${held}")
  endif()
endforeach()

# MinGW's debug information is DWARF, which the MSVC debugger does not read,
# and it triples a DLL's size: the ZIP's DLLs are stripped of it.
file(GLOB dlls ${root}/bin/libnorvak_qel_*.dll)
foreach(dll IN LISTS dlls)
  execute_process(COMMAND ${OBJDUMP} -h ${dll} OUTPUT_VARIABLE sections RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR sections MATCHES "\\.debug_")
    message(FATAL_ERROR "${dll} is not stripped of its debug information:\n${sections}")
  endif()
endforeach()

# The table of the ZIP's contents in the install guide (ZIP_TABLE) names
# every file it holds, and the ZIP holds every path the table names; the
# table is written for win64, and the win32 ZIP holds the same with w32.
file(READ ${ZIP_TABLE} guide)
string(REGEX MATCH "\n\\| Path in `[^\n]*\\.zip` [^\n]*\n\\|[-|]+\n(\\|[^\n]*\n)+" table "${guide}")
string(REGEX MATCHALL "\n\\| `[^\n]*" table_rows "${table}")
set(table_paths)
foreach(row ${table_rows})
  string(STRIP "${row}" row)
  string(REGEX MATCH "^\\|[^|]*" first_column "${row}")
  string(REGEX MATCHALL "`[^`]+`" paths "${first_column}")
  foreach(path ${paths})
    string(REPLACE "`" "" path "${path}")
    string(REPLACE "w64" "${BITS}" path "${path}")
    list(APPEND table_paths ${path})
  endforeach()
endforeach()
if(NOT table_paths)
  message(FATAL_ERROR "${ZIP_TABLE} has no table of the ZIP's contents")
endif()
foreach(path ${table_paths})
  if(NOT EXISTS ${root}/${path})
    message(FATAL_ERROR "${ZIP_TABLE} names ${path}, which ${zips} lacks")
  endif()
endforeach()
file(GLOB_RECURSE held RELATIVE ${root} ${root}/*)
foreach(file ${held})
  set(named FALSE)
  foreach(path ${table_paths})
    if(file STREQUAL path OR (path MATCHES "/$" AND file MATCHES "^${path}"))
      set(named TRUE)
    endif()
  endforeach()
  if(NOT named)
    message(FATAL_ERROR "${zips} holds ${file}, which the table in ${ZIP_TABLE} does not name")
  endif()
endforeach()

set(INCLUDE_DIR ${root}/include)
set(IMPORT_LIB ${root}/lib/norvak_qel_common_${BITS}.lib)
set(DLL ${root}/bin/libnorvak_qel_common_${BITS}.dll)
set(STREAM_IMPORT_LIB ${root}/lib/norvak_qel_stream_${BITS}.lib)
set(STREAM_DLL ${root}/bin/libnorvak_qel_stream_${BITS}.dll)
set(package_dir ${WORK_DIR})
set(WORK_DIR ${package_dir}/msvc_host)
include(${MSVC_HOST})

# The MinGW hosts link with the import libraries from lib/ and find the DLLs
# in bin/, as they would on a PATH.
foreach(host consumer:norvak_qel_common stream_consumer:norvak_qel_stream)
  string(REPLACE ":" ";" host ${host})
  list(GET host 0 consumer)
  list(GET host 1 library)
  set(mingw_host ${package_dir}/mingw_host_${consumer}.exe)
  norvak_qel_run_step(${C_COMPILER} ${CONSUMERS_DIR}/${consumer}.c -I ${root}/include -L ${root}/lib
       -l${library}_${BITS} -o ${mingw_host})
  norvak_qel_run_step(${CMAKE_COMMAND} -E env WINEPATH=${root}/bin ${WINE} ${mingw_host})
endforeach()
