# SPDX-License-Identifier: MIT
# 32-bit Arm with hardware floating point (Debian g++-arm-linux-gnueabihf),
# tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NORVAK_QEL_TRIPLET arm-linux-gnueabihf)
set(NORVAK_QEL_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
