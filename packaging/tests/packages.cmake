# SPDX-License-Identifier: MIT
# The Debian packages and the .tar.gz as their users get them. CHECK=make
# runs CPack on BUILD_DIR into WORK_DIR and unpacks every package there, each
# .deb into a folder of its own and all of them into one tree, as dpkg would
# install them; each other CHECK reads what that left:
#   contents    each .deb holds its share and nothing of another's: the
#               runtime package each library (common and stream) with its
#               SONAME, the -dev package the header, the unversioned link
#               (the static library in a static build, which has no runtime
#               package),
#               the CMake package and the pkg-config module of each, and the
#               guides, and each other package its deliverable; no .deb has
#               a doc folder but its own; the .tar.gz holds them all
#   control     each package's name, Maintainer with an address, and
#               Depends on the runtime package of the same version (the
#               dissector's on wireshark-common instead); the runtime
#               package's shlibs file names both libraries; the runtime and
#               -dev packages, and their -dbgsym packages, are
#               "Multi-Arch: same"
#   pkg_config  each library's pkg-config module names the prefix its
#               package installs to: /usr for the .deb, the module's own
#               place (${pcfiledir}) in the relocatable .tar.gz
#   depends     dpkg-shlibdeps found what qel and the libraries link
#   licence     the licence is the copyright file of every package; the
#               .tar.gz has it in the project's doc folder, and nothing of
#               Debian's: no package's doc folder, no lintian overrides
#   stripped    the binaries of the .deb packages and the .tar.gz carry no
#               debug information
#   dbgsym      each binary of the .deb packages links to its debug
#               information, which a -dbgsym package holds under its build ID
#   python      Python imports the package from the unpacked .deb, and the
#               package loads the library unpacked beside it, not an
#               installed one
#   lintian     Debian's lintian finds no error and no warning in any .deb
#               or -dbgsym .ddeb
#   tar_gz      the .tar.gz unpacked into a folder of its own serves a C
#               consumer through pkg-config and through find_package, run
#               with LD_LIBRARY_PATH as docs/install.md says
# Expects CHECK, BUILD_DIR, WORK_DIR, PACKAGES (component:package entries
# joined by commas), SHARED (the build's NORVAK_QEL_BUILD_SHARED), LIBDIR
# (the libdir under the prefix), VERSION, and as
# the check needs CPACK, DPKG_DEB, READELF, LICENSE, PYTHON, LINTIAN,
# PKG_CONFIG, C_COMPILER, GENERATOR and CONSUMERS_DIR.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/support/run_step.cmake)

set(deb_root ${WORK_DIR}/deb)
set(dbgsym_root ${WORK_DIR}/dbgsym)
set(debs_dir ${WORK_DIR}/debs)
set(tgz_root ${WORK_DIR}/tgz)
string(REPLACE "," ";" PACKAGES "${PACKAGES}")
set(runtime libnorvak-qel-common1)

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

function(control_field result deb field)
  execute_process(COMMAND ${DPKG_DEB} -f ${deb} ${field} OUTPUT_VARIABLE value
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${DPKG_DEB} -f ${deb} ${field} failed")
  endif()
  set(${result} "${value}" PARENT_SCOPE)
endfunction()

# The names in a Depends field, without their versions.
function(depends_names result depends)
  string(REGEX REPLACE " *\\([^)]*\\)" "" names "${depends}")
  string(REGEX REPLACE " *[,|] *" ";" names "${names}")
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# The files of each package, relative to its root: what it must hold.
set(libdir usr/${LIBDIR})
set(expect_runtime ${libdir}/libnorvak_qel_common.so.1 ${libdir}/libnorvak_qel_stream.so.1)
if(SHARED)
  set(expect_libraries ${libdir}/libnorvak_qel_common.so ${libdir}/libnorvak_qel_stream.so)
else()
  set(expect_libraries ${libdir}/libnorvak_qel_common.a ${libdir}/libnorvak_qel_stream.a)
endif()
set(expect_development
    usr/include/norvak_qel_common.h usr/include/norvak_qel_stream.h ${expect_libraries}
    ${libdir}/pkgconfig/norvak_qel_common.pc ${libdir}/pkgconfig/norvak_qel_stream.pc
    ${libdir}/cmake/norvak_qel_common/norvak_qel_commonConfig.cmake
    ${libdir}/cmake/norvak_qel_common/norvak_qel_commonTargets.cmake
    ${libdir}/cmake/norvak_qel_stream/norvak_qel_streamConfig.cmake
    ${libdir}/cmake/norvak_qel_stream/norvak_qel_streamTargets.cmake
    usr/share/doc/libnorvak-qel-dev/README.md usr/share/doc/libnorvak-qel-dev/host-guide.md
    usr/share/doc/libnorvak-qel-dev/install.md)
set(expect_tools usr/bin/qel)
set(expect_python usr/lib/python3/dist-packages/norvak_qel/__init__.py
                  usr/lib/python3/dist-packages/norvak_qel/_installed.py)
set(expect_wireshark ${libdir}/wireshark/plugins/norvak_qel.lua
                     ${libdir}/wireshark/plugins/norvak_qel_facts.lua)
set(expect_csharp usr/lib/cli/norvak-qel/Norvak.Qel.dll usr/lib/cli/norvak-qel/Norvak.Qel.dll.config)

if(CHECK STREQUAL "make")
  file(REMOVE_RECURSE ${WORK_DIR})
  norvak_qel_run_step(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/packages)
  file(GLOB debs ${WORK_DIR}/packages/*.deb)
  list(LENGTH debs count)
  list(LENGTH PACKAGES expected)
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "expected ${expected} .deb packages (${PACKAGES}), CPack made: ${debs}")
  endif()
  foreach(entry IN LISTS PACKAGES)
    string(REGEX REPLACE "^[^:]*:" "" package ${entry})
    one_package(deb ${package}_*.deb)
    file(MAKE_DIRECTORY ${debs_dir})
    norvak_qel_run_step(${DPKG_DEB} -x ${deb} ${debs_dir}/${package})
    norvak_qel_run_step(${DPKG_DEB} -x ${deb} ${deb_root})
  endforeach()
  file(GLOB ddebs ${WORK_DIR}/packages/*.ddeb)
  foreach(ddeb IN LISTS ddebs)
    norvak_qel_run_step(${DPKG_DEB} -x ${ddeb} ${dbgsym_root})
  endforeach()
  one_package(tgz *.tar.gz)
  file(ARCHIVE_EXTRACT INPUT ${tgz} DESTINATION ${tgz_root})
elseif(CHECK STREQUAL "contents")
  set(all_expected "")
  foreach(entry IN LISTS PACKAGES)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 component)
    list(GET entry 1 package)
    list(APPEND all_expected ${expect_${component}})
    foreach(file IN LISTS expect_${component})
      # The -dev package's links point into the runtime package.
      if(NOT EXISTS ${debs_dir}/${package}/${file} AND NOT IS_SYMLINK ${debs_dir}/${package}/${file})
        message(FATAL_ERROR "${package} lacks ${file}")
      endif()
    endforeach()
  endforeach()
  # No file of one package in another.
  foreach(entry IN LISTS PACKAGES)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 component)
    list(GET entry 1 package)
    foreach(file IN LISTS all_expected)
      if((EXISTS ${debs_dir}/${package}/${file} OR IS_SYMLINK ${debs_dir}/${package}/${file})
         AND NOT file IN_LIST expect_${component})
        message(FATAL_ERROR "${package} holds ${file}, which belongs to another package")
      endif()
    endforeach()
    file(GLOB doc_dirs RELATIVE ${debs_dir}/${package}/usr/share/doc
         ${debs_dir}/${package}/usr/share/doc/*)
    if(NOT doc_dirs STREQUAL package)
      message(FATAL_ERROR "${package} has the doc folders '${doc_dirs}', not its own alone")
    endif()
  endforeach()
  foreach(library norvak_qel_common norvak_qel_stream)
    if(NOT SHARED)
      break()
    endif()
    set(so ${debs_dir}/${runtime}/${libdir}/lib${library}.so.1)
    execute_process(COMMAND ${READELF} -d ${so} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[lib${library}\\.so\\.1\\]")
      message(FATAL_ERROR "${so} has not the SONAME lib${library}.so.1")
    endif()
  endforeach()
  file(GLOB tgz_usr ${tgz_root}/*/usr/local)
  if(NOT tgz_usr)
    message(FATAL_ERROR "the .tar.gz holds no usr/local tree")
  endif()
  foreach(file IN LISTS all_expected)
    string(REGEX REPLACE "^usr/" "" file ${file})
    if(file MATCHES "^lib/python3/" OR file MATCHES "/wireshark/plugins/" OR file MATCHES "^share/doc/")
      # Their folders under /usr/local are the local Python's and libdir's,
      # and the project's doc folder (the licence check).
      continue()
    endif()
    if(NOT EXISTS ${tgz_usr}/${file})
      message(FATAL_ERROR "${tgz_usr} lacks ${file}")
    endif()
  endforeach()
elseif(CHECK STREQUAL "control")
  foreach(entry IN LISTS PACKAGES)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 component)
    list(GET entry 1 package)
    one_package(deb ${package}_*.deb)
    control_field(name ${deb} Package)
    control_field(maintainer ${deb} Maintainer)
    control_field(depends ${deb} Depends)
    if(NOT name STREQUAL package)
      message(FATAL_ERROR "${deb} is the package '${name}'")
    endif()
    if(component MATCHES "^(runtime|development)$")
      file(GLOB dbgsym ${WORK_DIR}/packages/${package}-dbgsym_*.ddeb)
      foreach(file ${deb} ${dbgsym})
        control_field(multiarch ${file} Multi-Arch)
        if(NOT multiarch STREQUAL "same")
          message(FATAL_ERROR "${file} is 'Multi-Arch: ${multiarch}', not 'same'")
        endif()
      endforeach()
    endif()
    if(NOT maintainer MATCHES "^[^<]+ <[^@> ]+@[^@> ]+\\.[^@> ]+>$")
      message(FATAL_ERROR "${package}'s Maintainer '${maintainer}' is no name with an address")
    endif()
    string(REGEX MATCH "(^|, )${runtime} \\(= ${VERSION}\\)(,|$)" found "${depends}")
    if(component STREQUAL "wireshark")
      depends_names(names "${depends}")
      if(NOT "wireshark-common" IN_LIST names OR runtime IN_LIST names)
        message(FATAL_ERROR "${package} depends on '${depends}', not on wireshark-common alone")
      endif()
    elseif(NOT component STREQUAL "runtime" AND "runtime:${runtime}" IN_LIST PACKAGES AND NOT found)
      message(FATAL_ERROR "${package} does not depend on ${runtime} (= ${VERSION}): '${depends}'")
    endif()
  endforeach()
  if(NOT "runtime:${runtime}" IN_LIST PACKAGES)
    return()
  endif()
  one_package(deb ${runtime}_*.deb)
  execute_process(COMMAND ${DPKG_DEB} --info ${deb} shlibs OUTPUT_VARIABLE shlibs
                  RESULT_VARIABLE status)
  foreach(library norvak_qel_common norvak_qel_stream)
    if(NOT status EQUAL 0 OR NOT shlibs MATCHES "(^|\n)lib${library} 1 ${runtime} \\(>= ${VERSION}\\)")
      message(FATAL_ERROR "the shlibs file of ${runtime} lacks lib${library}:\n${shlibs}")
    endif()
  endforeach()
elseif(CHECK STREQUAL "pkg_config")
  foreach(module norvak_qel_common norvak_qel_stream)
    file(GLOB tgz_pc ${tgz_root}/*/usr/local/${LIBDIR}/pkgconfig/${module}.pc)
    if(NOT tgz_pc)
      message(FATAL_ERROR "the .tar.gz holds no usr/local/${LIBDIR}/pkgconfig/${module}.pc")
    endif()
    # From <prefix>/<libdir>/pkgconfig back up to the prefix.
    string(REGEX REPLACE "[^/]+" ".." up "${LIBDIR}/pkgconfig")
    expect_line(${tgz_pc} "prefix=\${pcfiledir}/${up}")
    expect_line(${tgz_pc} "libdir=\${prefix}/${LIBDIR}")
    expect_line(${tgz_pc} "Libs: -L\${libdir} -l${module}")
    expect_line(${debs_dir}/libnorvak-qel-dev/usr/${LIBDIR}/pkgconfig/${module}.pc
                "libdir=/usr/${LIBDIR}")
  endforeach()
elseif(CHECK STREQUAL "depends")
  foreach(entry ${runtime}:libc6 norvak-qel-tools:libc6,libgcc-s1,libstdc++6)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 package)
    list(GET entry 1 dependencies)
    if(NOT "runtime:${package}" IN_LIST PACKAGES AND NOT "tools:${package}" IN_LIST PACKAGES)
      continue()
    endif()
    one_package(deb ${package}_*.deb)
    control_field(depends ${deb} Depends)
    depends_names(names "${depends}")
    string(REPLACE "," ";" dependencies ${dependencies})
    foreach(dependency IN LISTS dependencies)
      if(NOT dependency IN_LIST names)
        message(FATAL_ERROR "${package}'s Depends (${depends}) lacks ${dependency}")
      endif()
    endforeach()
  endforeach()
elseif(CHECK STREQUAL "licence")
  foreach(entry IN LISTS PACKAGES)
    string(REGEX REPLACE "^[^:]*:" "" package ${entry})
    expect_same_file(${debs_dir}/${package}/usr/share/doc/${package}/copyright ${LICENSE})
  endforeach()
  file(GLOB tgz_usr ${tgz_root}/*/usr/local)
  expect_same_file(${tgz_usr}/share/doc/norvak_qel_common/LICENSE ${LICENSE})
  file(GLOB doc_dirs RELATIVE ${tgz_usr}/share/doc ${tgz_usr}/share/doc/*)
  if(NOT doc_dirs STREQUAL "norvak_qel_common" OR EXISTS ${tgz_usr}/share/lintian)
    file(GLOB_RECURSE held RELATIVE ${tgz_usr}/share ${tgz_usr}/share/*)
    message(FATAL_ERROR "the .tar.gz holds what only the .deb packages need: ${held}")
  endif()
elseif(CHECK STREQUAL "stripped")
  file(GLOB binaries ${deb_root}/usr/bin/* ${deb_root}/usr/${LIBDIR}/*.so.*.*
       ${tgz_root}/*/usr/local/bin/* ${tgz_root}/*/usr/local/${LIBDIR}/*.so.*.*)
  if(NOT binaries)
    message(FATAL_ERROR "the packages hold no binaries in usr/bin and usr/${LIBDIR}")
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
elseif(CHECK STREQUAL "dbgsym")
  file(GLOB binaries ${deb_root}/usr/bin/* ${deb_root}/usr/${LIBDIR}/*.so.*.*)
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND ${READELF} -n --string-dump=.gnu_debuglink ${binary}
                    OUTPUT_VARIABLE notes RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
      message(FATAL_ERROR "${binary} has no build ID")
    endif()
    set(debug ${dbgsym_root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
    if(NOT notes MATCHES "\\.debug")
      message(FATAL_ERROR "${binary} has no .gnu_debuglink to its debug information")
    endif()
    execute_process(COMMAND ${READELF} -S ${debug} OUTPUT_VARIABLE sections RESULT_VARIABLE status
                    ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT sections MATCHES "\\.debug_info ")
      message(FATAL_ERROR "no -dbgsym package holds the debug information of ${binary} (${debug})")
    endif()
  endforeach()
elseif(CHECK STREQUAL "python")
  unset(ENV{NORVAK_QEL_LIBRARY})
  set(ENV{PYTHONPATH} ${deb_root}/usr/lib/python3/dist-packages)
  set(ENV{PYTHONDONTWRITEBYTECODE} 1)
  norvak_qel_run_step(${PYTHON} -c
      "import sys, norvak_qel; sys.exit(not norvak_qel.library_path.startswith(sys.argv[1]))"
      ${deb_root}/)
elseif(CHECK STREQUAL "lintian")
  file(GLOB debs ${WORK_DIR}/packages/*.deb ${WORK_DIR}/packages/*.ddeb)
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning --no-tag-display-limit ${debs}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${out}${err}")
  if(NOT status EQUAL 0 OR out MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian finds errors or warnings (${status}):\n${out}\n${err}")
  endif()
elseif(CHECK STREQUAL "tar_gz")
  # Unpacked where nobody installed it; nothing of the build tree is used.
  file(GLOB tgz_usr ${tgz_root}/*/usr/local)
  set(prefix ${WORK_DIR}/unpacked/opt/norvak)
  file(REMOVE_RECURSE ${WORK_DIR}/unpacked)
  file(MAKE_DIRECTORY ${WORK_DIR}/unpacked/opt)
  file(COPY ${tgz_usr}/ DESTINATION ${prefix})
  unset(ENV{LD_LIBRARY_PATH})
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  set(build ${WORK_DIR}/unpacked/find_package)
  norvak_qel_run_step(${CMAKE_COMMAND} -S ${CONSUMERS_DIR} -B ${build} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_SKIP_RPATH=ON)
  norvak_qel_run_step(${CMAKE_COMMAND} --build ${build})
  foreach(name consumer:norvak_qel_common stream_consumer:norvak_qel_stream)
    string(REPLACE ":" ";" name ${name})
    list(GET name 1 module)
    list(GET name 0 name)
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${module} OUTPUT_VARIABLE flags
                    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(found "")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^-L(.*)")
        cmake_path(NORMAL_PATH CMAKE_MATCH_1 OUTPUT_VARIABLE found)
      endif()
    endforeach()
    if(NOT status EQUAL 0 OR NOT found STREQUAL "${prefix}/${LIBDIR}")
      message(FATAL_ERROR "pkg-config gives '${flags}' for ${module} unpacked in ${prefix}")
    endif()
    set(program ${WORK_DIR}/unpacked/${name}_pkg_config)
    norvak_qel_run_step(${C_COMPILER} ${CONSUMERS_DIR}/${name}.c ${flags} -o ${program})
    foreach(run ${program} ${build}/${name})
      norvak_qel_run_step(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${run} shared)
    endforeach()
  endforeach()
else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
