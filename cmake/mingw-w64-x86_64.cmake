# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain.
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DMORVANTA_WINDOWS_DEPS=<prefix>
# where <prefix> holds the static GLEW, zlib, libpng and libjpeg that
# scripts/windows-deps.sh builds; scripts/build-windows.sh does all of it.
#
# The POSIX-threads flavour of the compiler is required: with the win32 thread
# model GCC 12's libstdc++ has no std::mutex or std::call_once, which the
# per-context registry relies on. winpthread is linked statically into every
# binary (see the top-level CMakeLists.txt), so nothing of it ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANTA_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${MORVANTA_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MORVANTA_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MORVANTA_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${MORVANTA_MINGW_TRIPLE}-gcc-ar-posix ${MORVANTA_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${MORVANTA_MINGW_TRIPLE}-gcc-ranlib-posix
                                ${MORVANTA_MINGW_TRIPLE}-ranlib)

# Headers and libraries come from the cross sysroot only; programs (code
# generators, glslangValidator) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVANTA_MINGW_TRIPLE} ${MORVANTA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests built for Windows run through Wine when CTest is asked to run them.
find_program(MORVANTA_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MORVANTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVANTA_WINE})
endif()
