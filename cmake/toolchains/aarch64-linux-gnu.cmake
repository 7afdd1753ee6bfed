# SPDX-License-Identifier: MIT
# 64-bit Arm (Debian g++-aarch64-linux-gnu), tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NORVAK_QEL_TRIPLET aarch64-linux-gnu)
set(NORVAK_QEL_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
