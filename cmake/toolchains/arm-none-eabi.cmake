# SPDX-License-Identifier: MIT
# Bare-metal Cortex-M3 (Debian gcc-arm-none-eabi with newlib), the test
# program run on an emulated mps2-an385 board under qemu-system-arm, whose
# semihosting carries its output and its exit status.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m3)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(NORVAK_QEL_SIZE_TOOL arm-none-eabi-size)
# There is no board to run a compiler check's program on.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-m3 -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=cortex-m3 -mthumb")
# Semihosting system calls: printf reaches the host's terminal and exit()
# the emulator's exit status.
set(CMAKE_EXE_LINKER_FLAGS_INIT "--specs=rdimon.specs")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-system-arm -machine mps2-an385 -icount shift=0 -nographic -monitor none -serial none
    -semihosting-config enable=on,target=native -kernel)
