# SPDX-License-Identifier: MIT
# The build's one Python 3, found here for every room that runs Python: the
# package's tests, benchmark and install, the examples' and the Windows
# tests' native drivers, the dissector's tests and the docs. NORVAK_QEL_PYTHON,
# from the cache or the environment, names it; else it is the first Python
# 3.9 or newer on the PATH that has pytest, which need not be the first
# python3 there; else the first Python 3 at all. Gives Python3_EXECUTABLE and
# Python3::Interpreter when one is found, and NORVAK_QEL_PYTEST when it has
# pytest.
if(DEFINED ENV{NORVAK_QEL_PYTHON})
  set(NORVAK_QEL_PYTHON "$ENV{NORVAK_QEL_PYTHON}" CACHE FILEPATH "Python of the build" FORCE)
endif()
function(norvak_qel_python_has_pytest result candidate)
  execute_process(
    COMMAND "${candidate}" -c "import sys, pytest; sys.exit(sys.version_info < (3, 9))"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
find_program(NORVAK_QEL_PYTHON NAMES python3 python VALIDATOR norvak_qel_python_has_pytest
             NO_CMAKE_FIND_ROOT_PATH DOC "Python of the build")
if(NORVAK_QEL_PYTHON)
  set(Python3_EXECUTABLE ${NORVAK_QEL_PYTHON})
endif()
find_package(Python3 3.9 QUIET COMPONENTS Interpreter)
set(NORVAK_QEL_PYTEST ${Python3_Interpreter_FOUND})
if(NORVAK_QEL_PYTEST)
  norvak_qel_python_has_pytest(NORVAK_QEL_PYTEST ${Python3_EXECUTABLE})
endif()
# Where every room's Python tests find their shared helpers.
set(NORVAK_QEL_PYTHON_TEST_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support/python)
