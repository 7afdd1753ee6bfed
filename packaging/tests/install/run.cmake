# SPDX-License-Identifier: MIT
# Installs the built libraries to a fresh prefix, with nothing of what only
# the Debian packages carry, then builds and runs a small
# C consumer of each against it twice: through find_package and through
# pkg-config, the latter with the run path the README gives, so that it starts
# with nothing in LD_LIBRARY_PATH. A third build takes the source tree with
# add_subdirectory. Then builds the other kind of library (static after a
# shared build, shared after a static one), installs it to a prefix of its
# own and builds the consumers against it both ways again; each consumer
# checks that its package declared the functions for its kind of library. Expects
# BUILD_DIR, WORK_DIR, SOURCE_DIR, PROJECT_DIR, SHARED (the build's
# NORVAK_QEL_BUILD_SHARED), LIBDIR (its libdir under the prefix), GENERATOR, C_COMPILER, CXX_COMPILER and
# PKG_CONFIG; a cross build also TOOLCHAIN_FILE and EMULATOR (a list; for
# Windows, the wine command).
include(${CMAKE_CURRENT_LIST_DIR}/../../../tests/support/run_step.cmake)

set(configure_args -G ${GENERATOR})
if(TOOLCHAIN_FILE)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
else()
  list(APPEND configure_args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
set(exe "")
if(TOOLCHAIN_FILE MATCHES "mingw")
  set(windows ON)
  set(exe .exe)
endif()
unset(ENV{LD_LIBRARY_PATH})
if(SHARED)
  set(kind shared)
  set(other_kind static)
  set(other_shared OFF)
else()
  set(kind static)
  set(other_kind shared)
  set(other_shared ON)
endif()

# Runs `program`; a Windows program finds the DLL in `dll_dir`, as on a PATH.
function(run_consumer dll_dir program)
  if(windows)
    norvak_qel_run_step(${CMAKE_COMMAND} -E env WINEPATH=${dll_dir} ${EMULATOR} ${program} ${ARGN})
  else()
    norvak_qel_run_step(${EMULATOR} ${program} ${ARGN})
  endif()
endfunction()

# The consumers through find_package and through pkg-config, against `prefix`.
function(build_consumers prefix kind)
  set(build ${WORK_DIR}/find_package_${kind})
  set(package_dirs "")
  if(TOOLCHAIN_FILE)
    # A cross toolchain looks for packages under its target root only, so it
    # is shown the packages' directories themselves.
    foreach(package norvak_qel_common norvak_qel_stream)
      list(APPEND package_dirs -D${package}_DIR=${prefix}/${LIBDIR}/cmake/${package})
    endforeach()
  endif()
  norvak_qel_run_step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} ${configure_args} -DCMAKE_PREFIX_PATH=${prefix}
      ${package_dirs})
  norvak_qel_run_step(${CMAKE_COMMAND} --build ${build})

  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  foreach(consumer consumer:norvak_qel_common stream_consumer:norvak_qel_stream)
    string(REPLACE ":" ";" consumer ${consumer})
    list(GET consumer 0 name)
    list(GET consumer 1 module)
    run_consumer(${prefix}/bin ${build}/${name}${exe} ${kind})

    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${module} OUTPUT_VARIABLE flags
                    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${PKG_CONFIG} --variable=libdir ${module} OUTPUT_VARIABLE libdir
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "pkg-config does not find ${module} in ${prefix}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(NOT windows)
      list(APPEND flags -Wl,-rpath,${libdir})
    endif()
    set(program ${WORK_DIR}/${name}_pkg_config_${kind}${exe})
    norvak_qel_run_step(${C_COMPILER} ${SOURCE_DIR}/${name}.c ${flags} -o ${program})
    run_consumer(${prefix}/bin ${program} ${kind})
  endforeach()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
norvak_qel_run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# What only the .deb packages carry stays out of a plain install: no Debian
# package's doc folder, no lintian overrides.
file(GLOB doc_dirs RELATIVE ${prefix}/share/doc ${prefix}/share/doc/*)
list(REMOVE_ITEM doc_dirs norvak_qel_common)
if(doc_dirs OR EXISTS ${prefix}/share/lintian)
  message(FATAL_ERROR "the install to ${prefix} holds Debian's files: ${doc_dirs} share/lintian")
endif()
build_consumers(${prefix} ${kind})

set(embedding ${WORK_DIR}/add_subdirectory)
file(MAKE_DIRECTORY ${embedding})
file(COPY ${SOURCE_DIR}/consumer.c ${SOURCE_DIR}/stream_consumer.c DESTINATION ${embedding})
file(WRITE ${embedding}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(embedding LANGUAGES C CXX)
add_subdirectory([[${PROJECT_DIR}]] norvak_qel_common)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE norvak_qel::common)
add_executable(former_name_consumer consumer.c)
target_link_libraries(former_name_consumer PRIVATE norvak_qel_common::norvak_qel_common)
add_executable(stream_consumer stream_consumer.c)
target_link_libraries(stream_consumer PRIVATE norvak_qel::stream)
")
norvak_qel_run_step(${CMAKE_COMMAND} -S ${embedding} -B ${embedding}/build ${configure_args}
    -DNORVAK_QEL_BUILD_SHARED=${SHARED})
norvak_qel_run_step(${CMAKE_COMMAND} --build ${embedding}/build)
if(EXISTS ${embedding}/build/norvak_qel_common/tests)
  message(FATAL_ERROR "an embedding project builds the library's tests")
endif()
foreach(name consumer stream_consumer)
  run_consumer(${embedding}/build/norvak_qel_common ${embedding}/build/${name}${exe} ${kind})
endforeach()

set(other_prefix ${WORK_DIR}/${other_kind}_prefix)
set(other_build ${WORK_DIR}/${other_kind}_build)
norvak_qel_run_step(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${other_build} ${configure_args}
    -DCMAKE_BUILD_TYPE=Release -DNORVAK_QEL_BUILD_SHARED=${other_shared}
    -DNORVAK_QEL_BUILD_TESTS=OFF -DNORVAK_QEL_BUILD_DEMO=OFF -DNORVAK_QEL_BUILD_TOOLS=OFF
    -DNORVAK_QEL_BUILD_EXAMPLES=OFF)
norvak_qel_run_step(${CMAKE_COMMAND} --build ${other_build})
norvak_qel_run_step(${CMAKE_COMMAND} --install ${other_build} --prefix ${other_prefix})
# A program built against the static library must not need a shared one.
file(GLOB_RECURSE shared_files ${WORK_DIR}/static_prefix/*.so* ${WORK_DIR}/static_prefix/*.dll)
if(shared_files)
  message(FATAL_ERROR "the static install holds shared libraries: ${shared_files}")
endif()
build_consumers(${other_prefix} ${other_kind})
