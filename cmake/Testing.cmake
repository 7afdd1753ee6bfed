# SPDX-License-Identifier: MIT
# What every room's tests share: GoogleTest, found once here so that its
# targets are seen from every folder, and the functions that add a test.
# Sets NORVAK_QEL_HAVE_GTEST.
set(NORVAK_QEL_HAVE_GTEST OFF)
find_package(GTest QUIET)
# Cross builds have no GoogleTest for their target; they build it from the
# sources Debian's googletest package ships.
set(NORVAK_QEL_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
if(NOT GTest_FOUND AND EXISTS ${NORVAK_QEL_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${NORVAK_QEL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(NORVAK_QEL_HAVE_GTEST ON)
  norvak_qel_note("Tests: GoogleTest built from ${NORVAK_QEL_GTEST_SOURCE_DIR}")
elseif(GTest_FOUND)
  set(NORVAK_QEL_HAVE_GTEST ON)
  norvak_qel_note("Tests: GoogleTest ${GTest_VERSION}")
else()
  # The library, the demo, the tools and the install rules need no GoogleTest
  # and still build.
  message(WARNING "GoogleTest not found: the tests are skipped. Install libgtest-dev (cross "
                  "builds: googletest, or point NORVAK_QEL_GTEST_SOURCE_DIR at its sources).")
  norvak_qel_note("Tests: left out, GoogleTest not found (Debian: libgtest-dev)")
  return()
endif()
include(GoogleTest)

# One ctest process per test case keeps the process-wide decoder state of one
# case away from the next; under an emulator that starts slowly, one process
# per test program. The sanitize preset runs one per program too: its
# runtime starts slowly, and the native presets already show each case
# passing alone.
if(CMAKE_CROSSCOMPILING)
  set(NORVAK_QEL_TEST_PER_CASE_DEFAULT OFF)
else()
  set(NORVAK_QEL_TEST_PER_CASE_DEFAULT ON)
endif()
option(NORVAK_QEL_TEST_PER_CASE "Run each test case in a process of its own"
       ${NORVAK_QEL_TEST_PER_CASE_DEFAULT})
# The library's test programs also run under valgrind's memcheck, from the
# same build: each gets a twin, memcheck.NAME, labelled memcheck, one process
# per program. The valgrind workflow runs those alone, and the test preset
# leaves them out.
option(NORVAK_QEL_MEMCHECK "Also run the library's test programs under valgrind memcheck" OFF)
if(NORVAK_QEL_MEMCHECK)
  find_program(NORVAK_QEL_VALGRIND valgrind)
  if(NORVAK_QEL_VALGRIND)
    norvak_qel_note("memcheck: the library's test programs under ${NORVAK_QEL_VALGRIND}, ctest -L memcheck")
  else()
    norvak_qel_note("memcheck: left out, valgrind not found (Debian: valgrind)")
  endif()
endif()

# Adds memcheck.`name`, `target` with the arguments that follow under memcheck,
# when there is one.
function(norvak_qel_add_memcheck name target)
  if(NORVAK_QEL_MEMCHECK AND NORVAK_QEL_VALGRIND)
    add_test(NAME memcheck.${name}
             COMMAND ${NORVAK_QEL_VALGRIND} --tool=memcheck --error-exitcode=99 --leak-check=full
                     --errors-for-leak-kinds=definite,indirect --track-origins=yes
                     $<TARGET_FILE:${target}> ${ARGN})
    set_tests_properties(memcheck.${name} PROPERTIES LABELS memcheck)
  endif()
endfunction()

# Adds a test of the library that runs `target` with the arguments that
# follow, and its memcheck twin. Named by its target, the program runs under
# the cross-compiling emulator, if any.
function(norvak_qel_add_test name target)
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
  norvak_qel_add_memcheck(${name} ${target} ${ARGN})
endfunction()

# Sets `out` to what a test program starts to run the program `target` as
# its users do: the program itself, or in a Linux cross build a script that
# starts it under the emulator. A program under qemu-user can start programs
# of the build machine only, and the script is one.
function(norvak_qel_program_launcher target out)
  if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_under_emulator)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "' '" emulator)
    file(GENERATE OUTPUT ${script}
         CONTENT "#!/bin/sh\nexec '${emulator}' '$<TARGET_FILE:${target}>' \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    set(${out} ${script} PARENT_SCOPE)
  else()
    set(${out} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()

# Adds the GoogleTest program `name` built from SOURCES with the library and
# the test support, also linked with LIBRARIES (GTest::gtest_main unless the
# program has its own main). ARGS go to every run of the program. The cases
# that SERIAL (a GoogleTest filter) matches measure time, so they run alone,
# never beside other tests that would take the cores they time. MEMCHECK
# marks a test program of the library, which also runs under memcheck.
function(norvak_qel_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MEMCHECK" "SERIAL" "SOURCES;LIBRARIES;ARGS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE norvak_qel_common norvak_qel_test_support ${arg_LIBRARIES})
  norvak_qel_set_warnings(${name})
  if(NORVAK_QEL_TEST_PER_CASE AND arg_SERIAL)
    gtest_discover_tests(${name} EXTRA_ARGS ${arg_ARGS} DISCOVERY_TIMEOUT 60 TEST_FILTER ${arg_SERIAL}
                         PROPERTIES RUN_SERIAL TRUE)
    gtest_discover_tests(${name} EXTRA_ARGS ${arg_ARGS} DISCOVERY_TIMEOUT 60 TEST_FILTER -${arg_SERIAL})
  elseif(NORVAK_QEL_TEST_PER_CASE)
    gtest_discover_tests(${name} EXTRA_ARGS ${arg_ARGS} DISCOVERY_TIMEOUT 60)
  elseif(arg_SERIAL)
    # Two processes: the timed cases alone, the others beside other tests.
    add_test(NAME ${name}_timed COMMAND ${name} --gtest_filter=${arg_SERIAL} ${arg_ARGS})
    set_tests_properties(${name}_timed PROPERTIES RUN_SERIAL TRUE)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${arg_SERIAL} ${arg_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${name} ${arg_ARGS})
  endif()
  if(arg_MEMCHECK)
    norvak_qel_add_memcheck(${name} ${name} ${arg_ARGS})
  endif()
endfunction()
