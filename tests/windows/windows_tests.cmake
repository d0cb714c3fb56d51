# Windows-only test programs, cross-built with mingw-w64 and run under wine by
# scripts/windows-test.sh (CTest runs them through wine too, as the cross build's emulator).
# Paths are relative to this file because it may be included from the top folder.
if(NOT WIN32 OR TARGET zel_windows_smoke)
  return()
endif()
set(zel_windows_tests_dir ${CMAKE_CURRENT_LIST_DIR})
# Test discovery needs the module's variables in this scope too (this file may be read outside tests/).
include(GoogleTest)

# The DLL as an application uses it: C, zelport.h, the import library, zelport.dll beside it.
add_executable(zel_windows_smoke ${zel_windows_tests_dir}/smoke.c)
target_link_libraries(zel_windows_smoke PRIVATE zelport zel_warnings)
add_custom_command(TARGET zel_windows_smoke POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zelport> $<TARGET_FILE_DIR:zel_windows_smoke>)
add_test(NAME zel_windows_smoke COMMAND zel_windows_smoke 0)

# Exactly the 23 exports at their ordinals, and system DLLs only among the imports.
add_test(NAME zel_windows_dll_check
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:zelport>
          -DDEF=${PROJECT_SOURCE_DIR}/include/zelport.def -P ${zel_windows_tests_dir}/check_dll.cmake)

# The Win32 seam and SetupAPI source, and the exported interface end to end over zelsim boards
# that wine maps to COM ports (skipped without them).
zel_add_gtest(zel_windows_tests
  ${zel_windows_tests_dir}/line_dcb_test.cpp
  ${zel_windows_tests_dir}/win32_port_test.cpp
  ${zel_windows_tests_dir}/setupapi_source_test.cpp
  ${zel_windows_tests_dir}/board_end_to_end_test.cpp
  ${zel_windows_tests_dir}/remote_board.cpp
  ${zel_windows_tests_dir}/network_board_test.cpp
  LIBS zel_api)
target_include_directories(zel_windows_tests PRIVATE ${zel_windows_tests_dir})
