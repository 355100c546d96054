# Cross build for 64-bit Windows with the MinGW-w64 compilers of Debian's
# g++-mingw-w64-x86-64-posix package. The posix thread model is required:
# the win32 thread model of this compiler version has no std::thread.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Programs are linked statically (no DLLs to ship). When Wine is installed
# it runs the Windows programs of the build (CTest, test discovery).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLAITOR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLAITOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLAITOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PLAITOR_MINGW_PREFIX}-windres)
set(CMAKE_AR ${PLAITOR_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PLAITOR_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${PLAITOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 warns of overlapping copies inside std::string where there are
# none once it optimises (GCC bug 105329); the warning says nothing here.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# Everything static: the C and C++ runtimes and winpthread included.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# 64-bit Wine runs the test programs.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(PLAITOR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT PLAITOR_WINE64)
    find_program(PLAITOR_WINE64 NAMES wine64 wine)
  endif()
  if(PLAITOR_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PLAITOR_WINE64})
  endif()
endif()
