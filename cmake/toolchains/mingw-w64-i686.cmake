# SPDX-License-Identifier: MIT
# The 32-bit Windows DLL (Debian g++-mingw-w64-i686), tests under wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(NORVAK_QEL_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
