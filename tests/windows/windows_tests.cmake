# Windows-only test programs, cross-built with mingw-w64 and run under wine by
# scripts/windows-test.sh. Paths are relative to this file because it may be included from the
# top folder.
if(NOT WIN32 OR TARGET zel_windows_smoke)
  return()
endif()
set(zel_windows_tests_dir ${CMAKE_CURRENT_LIST_DIR})
