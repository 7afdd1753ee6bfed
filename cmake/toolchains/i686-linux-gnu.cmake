# SPDX-License-Identifier: MIT
# 32-bit x86 Linux (Debian g++-i686-linux-gnu, a cross compiler with its own
# target root rather than multilib), tests under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NORVAK_QEL_TRIPLET i686-linux-gnu)
set(NORVAK_QEL_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
