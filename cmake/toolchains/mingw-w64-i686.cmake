# Cross-builds the 32-bit Windows DLL with Debian's MinGW-w64 (g++-mingw-w64-i686)
# and runs what it builds under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(NORVAK_QEL_TRIPLET i686-w64-mingw32)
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

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Programs carry their runtime, so that wine or a bare Windows host needs no
# MinGW DLL beside them, and print with C99 formats (%zu) on any msvcrt.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
