# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain; the
# programs it builds run on Linux under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_pk_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_pk_mingw}-gcc)
set(CMAKE_CXX_COMPILER ${_pk_mingw}-g++)
set(CMAKE_RC_COMPILER ${_pk_mingw}-windres)
set(CMAKE_OBJDUMP ${_pk_mingw}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${_pk_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the .exe tests through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
