# SPDX-License-Identifier: MIT
# Big-endian s390x (Debian g++-s390x-linux-gnu), tests under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(NORVAK_QEL_TRIPLET s390x-linux-gnu)
set(NORVAK_QEL_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
