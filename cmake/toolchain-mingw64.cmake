# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX threads
# variant). Everything is linked statically, libgcc, libstdc++ and
# winpthread included, so the program needs only DLLs that every Windows
# system has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GATEPASS_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${GATEPASS_MINGW_TRIPLE}-gcc-posix ${GATEPASS_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GATEPASS_MINGW_TRIPLE}-g++-posix ${GATEPASS_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${GATEPASS_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${GATEPASS_MINGW_TRIPLE}-gcc-ar-posix ${GATEPASS_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${GATEPASS_MINGW_TRIPLE}-gcc-ranlib-posix ${GATEPASS_MINGW_TRIPLE}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${GATEPASS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C and C++ runtimes and winpthread; console subsystem.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The build machine cannot run the programs; wine can, when it is installed.
find_program(GATEPASS_WINE NAMES wine wine64)
if(GATEPASS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GATEPASS_WINE})
endif()
