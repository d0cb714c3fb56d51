# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix).
# The posix thread model is needed for std::thread and std::mutex; the C and C++ runtimes and
# winpthread are linked statically so that zelport.dll and the test programs need no DLL beside
# the system's own. This file alone builds the DLL and whatever tools build for Windows; the
# Windows tests come with the `windows` preset (scripts/windows-test.sh), which adds GoogleTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEL_MINGW_TRIPLE x86_64-w64-mingw32)
# The win32 thread model compilers (without -posix) lack std::thread, so only -posix ones do.
find_program(CMAKE_C_COMPILER NAMES ${ZEL_MINGW_TRIPLE}-gcc-posix)
find_program(CMAKE_CXX_COMPILER NAMES ${ZEL_MINGW_TRIPLE}-g++-posix)
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "mingw-w64 cross compilers (${ZEL_MINGW_TRIPLE}-gcc-posix, -g++-posix) not found; Debian: apt-get install g++-mingw-w64-x86-64-posix")
endif()
find_program(CMAKE_RC_COMPILER NAMES ${ZEL_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${ZEL_MINGW_TRIPLE}-gcc-ar-posix ${ZEL_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${ZEL_MINGW_TRIPLE}-gcc-ranlib-posix ${ZEL_MINGW_TRIPLE}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 and later: the Win32 calls used here all exist there.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine when CTest (or test discovery) starts them.
find_program(ZEL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_WINE})
endif()
