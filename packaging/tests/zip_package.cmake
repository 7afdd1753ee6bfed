# SPDX-License-Identifier: MIT
# Makes the build's ZIP package, unpacks it and checks that a Windows
# developer has all they need in it: the DLL in bin/, the MinGW import
# library, the MSVC import library and the .def file in lib/, the header in
# include/ and the licence. Then builds two hosts from what it holds alone,
# the MSVC-style one of the Windows harness (MSVC_HOST, msvc_host.cmake) and a
# MinGW one, and runs both under wine. Expects BUILD_DIR, WORK_DIR, BITS,
# C_COMPILER, CPACK, CONSUMER, WINE, MSVC_HOST and
# what msvc_host.cmake expects but its paths.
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

set(dll bin/libnorvak_qel_common_${BITS}.dll)
set(import_lib lib/norvak_qel_common_${BITS}.lib)
foreach(file ${dll} lib/libnorvak_qel_common_${BITS}.dll.a ${import_lib}
             lib/norvak_qel_common_${BITS}.def include/norvak_qel_common.h LICENSE)
  if(NOT EXISTS ${root}/${file})
    file(GLOB_RECURSE held RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
    string(REPLACE ";" "\n  " held "${held}")
    message(FATAL_ERROR "${zips} lacks ${top}/${file}; it holds:\n  ${held}")
  endif()
endforeach()

set(INCLUDE_DIR ${root}/include)
set(IMPORT_LIB ${root}/${import_lib})
set(DLL ${root}/${dll})
set(package_dir ${WORK_DIR})
set(WORK_DIR ${package_dir}/msvc_host)
include(${MSVC_HOST})

# The MinGW host links with the import library from lib/ and finds the DLL in
# bin/, as it would on a PATH.
set(mingw_host ${package_dir}/mingw_host.exe)
norvak_qel_run_step(${C_COMPILER} ${CONSUMER} -I ${root}/include -L ${root}/lib -lnorvak_qel_common_${BITS}
     -o ${mingw_host})
norvak_qel_run_step(${CMAKE_COMMAND} -E env WINEPATH=${root}/bin ${WINE} ${mingw_host})
