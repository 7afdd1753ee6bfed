# SPDX-License-Identifier: MIT
# The .deb and .tar.gz packages as their users get them. CHECK=make runs
# CPack on BUILD_DIR into WORK_DIR and unpacks both packages there; each other
# CHECK reads what that left:
#   contents    both packages hold each library (common and stream) with its
#               SONAME and links, its header and its CMake package; the
#               guides, the changelog and qel(1)
#   pkg_config  each library's pkg-config module in each package names the
#               prefix the package installs to: /usr for the .deb,
#               /usr/local for the .tar.gz
#   depends     dpkg-shlibdeps found what qel and the library link
#   licence     the licence is the copyright file of both packages
#   stripped    the binaries carry no debug information
#   python      Python imports the package from the unpacked .deb, and the
#               package loads the library unpacked beside it, not an
#               installed one
# Expects CHECK, BUILD_DIR, WORK_DIR, and as the check needs CPACK, DPKG_DEB,
# READELF, LICENSE and PYTHON.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/support/run_step.cmake)

set(deb_root ${WORK_DIR}/deb)
set(tgz_root ${WORK_DIR}/tgz)

function(one_package result pattern)
  file(GLOB found ${WORK_DIR}/packages/${pattern})
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one package ${pattern} in ${WORK_DIR}/packages, found: ${found}")
  endif()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(expect_line file line)
  file(STRINGS ${file} lines)
  if(NOT line IN_LIST lines)
    message(FATAL_ERROR "${file} lacks the line '${line}'")
  endif()
endfunction()

function(expect_same_file file expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${file} ${expected}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${file} differs from ${expected}")
  endif()
endfunction()

if(CHECK STREQUAL "make")
  file(REMOVE_RECURSE ${WORK_DIR})
  norvak_qel_run_step(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/packages)
  one_package(deb *.deb)
  one_package(tgz *.tar.gz)
  norvak_qel_run_step(${DPKG_DEB} -x ${deb} ${deb_root})
  file(ARCHIVE_EXTRACT INPUT ${tgz} DESTINATION ${tgz_root})
elseif(CHECK STREQUAL "contents")
  file(GLOB tgz_usr ${tgz_root}/*/usr/local)
  foreach(root ${deb_root}/usr ${tgz_usr})
    foreach(library norvak_qel_common norvak_qel_stream)
      foreach(file lib/lib${library}.so lib/lib${library}.so.1 include/${library}.h
                   lib/cmake/${library}/${library}Config.cmake
                   lib/cmake/${library}/${library}Targets.cmake)
        if(NOT EXISTS ${root}/${file})
          message(FATAL_ERROR "${root} lacks ${file}")
        endif()
      endforeach()
      execute_process(COMMAND ${READELF} -d ${root}/lib/lib${library}.so.1 OUTPUT_VARIABLE dynamic
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[lib${library}\\.so\\.1\\]")
        message(FATAL_ERROR "${root}/lib/lib${library}.so.1 has not the SONAME lib${library}.so.1")
      endif()
    endforeach()
  endforeach()
  if(NOT tgz_usr)
    message(FATAL_ERROR "the .tar.gz holds no usr/local tree")
  endif()
  foreach(root ${deb_root}/usr ${tgz_usr})
    foreach(file share/doc/libnorvak-qel-common/README.md share/doc/libnorvak-qel-common/CHANGELOG.md
                 share/doc/libnorvak-qel-common/host-guide.md share/doc/libnorvak-qel-common/qel.md
                 share/man/man1/qel.1)
      if(NOT EXISTS ${root}/${file})
        message(FATAL_ERROR "${root} lacks ${file}")
      endif()
    endforeach()
  endforeach()
elseif(CHECK STREQUAL "pkg_config")
  foreach(module norvak_qel_common norvak_qel_stream)
    file(GLOB tgz_pc ${tgz_root}/*/usr/local/lib/pkgconfig/${module}.pc)
    if(NOT tgz_pc)
      message(FATAL_ERROR "the .tar.gz holds no usr/local/lib/pkgconfig/${module}.pc")
    endif()
    expect_line(${tgz_pc} "libdir=/usr/local/lib")
    expect_line(${tgz_pc} "Libs: -L\${libdir} -l${module}")
    expect_line(${deb_root}/usr/lib/pkgconfig/${module}.pc "libdir=/usr/lib")
  endforeach()
elseif(CHECK STREQUAL "depends")
  one_package(deb *.deb)
  execute_process(COMMAND ${DPKG_DEB} -f ${deb} Depends OUTPUT_VARIABLE depends
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE " *\\([^)]*\\)" "" names "${depends}")
  string(REGEX REPLACE " *, *" ";" names "${names}")
  foreach(dependency libc6 libgcc-s1 libstdc++6)
    if(NOT dependency IN_LIST names)
      message(FATAL_ERROR "the .deb's Depends (${depends}) lacks ${dependency}")
    endif()
  endforeach()
elseif(CHECK STREQUAL "licence")
  expect_same_file(${deb_root}/usr/share/doc/libnorvak-qel-common/copyright ${LICENSE})
  file(GLOB tgz_copyright ${tgz_root}/*/usr/local/share/doc/libnorvak-qel-common/copyright)
  if(NOT tgz_copyright)
    message(FATAL_ERROR "the .tar.gz holds no copyright file")
  endif()
  expect_same_file(${tgz_copyright} ${LICENSE})
elseif(CHECK STREQUAL "stripped")
  file(GLOB binaries ${deb_root}/usr/bin/* ${deb_root}/usr/lib/*.so.*.*)
  if(NOT binaries)
    message(FATAL_ERROR "the .deb holds no binaries in usr/bin and usr/lib")
  endif()
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND ${READELF} -S ${binary} OUTPUT_VARIABLE sections RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${READELF} -S ${binary} failed")
    endif()
    if(sections MATCHES "\\.(debug_info|symtab) ")
      message(FATAL_ERROR "${binary} is not stripped")
    endif()
  endforeach()
elseif(CHECK STREQUAL "python")
  unset(ENV{NORVAK_QEL_LIBRARY})
  set(ENV{PYTHONPATH} ${deb_root}/usr/lib/python3/dist-packages)
  set(ENV{PYTHONDONTWRITEBYTECODE} 1)
  norvak_qel_run_step(${PYTHON} -c
      "import sys, norvak_qel; sys.exit(not norvak_qel.library_path.startswith(sys.argv[1]))"
      ${deb_root}/)
else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
