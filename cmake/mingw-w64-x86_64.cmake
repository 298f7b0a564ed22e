# Cross-building the Qt-free core, plovantis-decode and the core tests for 64-bit Windows with
# Debian's mingw-w64 (g++-mingw-w64-x86-64-posix), run under wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DPLOVANTIS_GUI=OFF -DPLOVANTIS_GTEST_SOURCE_DIR=/usr/src/googletest
# `./dev test-windows` does this, sets up a wine prefix in the build folder and runs ctest.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLOVANTIS_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix-threads variant: its libstdc++ has std::thread and std::mutex.
set(CMAKE_C_COMPILER ${PLOVANTIS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLOVANTIS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PLOVANTIS_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PLOVANTIS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll
# to be found beside them, under wine or on an operator's machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and test discovery run the .exe files through wine.
find_program(PLOVANTIS_WINE NAMES wine wine64)
if(PLOVANTIS_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PLOVANTIS_WINE})
endif()
