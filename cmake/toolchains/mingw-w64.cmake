# SPDX-License-Identifier: MIT
# Shared by the Windows toolchains: Debian's MinGW-w64 cross compilers
# (g++-mingw-w64-i686, g++-mingw-w64-x86-64), their target root, and wine to
# run what they build. Expects NORVAK_QEL_TRIPLET and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model gives the test programs std::mutex; the DLL itself
# uses no threads and links no thread library.
set(CMAKE_C_COMPILER ${NORVAK_QEL_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORVAK_QEL_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${NORVAK_QEL_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NORVAK_QEL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The wine wrapper hands PE32+ programs to the 64-bit loader, so one command
# runs both builds.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Programs carry their runtime, so that wine or a bare Windows host needs no
# MinGW DLL beside them, and print with C99 formats (%zu) on any msvcrt.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
