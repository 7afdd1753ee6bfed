# SPDX-License-Identifier: MIT
# The 64-bit Windows DLL (Debian g++-mingw-w64-x86-64), tests under wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(NORVAK_QEL_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
