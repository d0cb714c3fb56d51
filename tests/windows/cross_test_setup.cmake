# Included right after project() in the Windows cross build (the `windows` preset sets
# CMAKE_PROJECT_zelport_INCLUDE to this file). There is no cross-built GoogleTest package to find,
# so GoogleTest is built from its sources here and find_package(GTest) is pointed at the targets
# this creates. The Windows-only tests are added once the rest of the tree has been read.
if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32)
  return()
endif()

if(ZELPORT_BUILD_TESTS OR NOT DEFINED ZELPORT_BUILD_TESTS)
  set(ZEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to cross-build")
  if(NOT EXISTS ${ZEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${ZEL_GOOGLETEST_SOURCE} (Debian: googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  # find_package(GTest) only has to see that the GTest:: targets already exist.
  set(zel_gtest_config_dir ${CMAKE_BINARY_DIR}/googletest-config)
  file(WRITE ${zel_gtest_config_dir}/GTestConfig.cmake
       "# Written by tests/windows/cross_test_setup.cmake: the targets come from add_subdirectory.\n")
  set(GTest_DIR ${zel_gtest_config_dir} CACHE PATH "" FORCE)

  # Test discovery would run every test program under wine during the build; defer it to CTest.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

  # A deferred call may not add a subdirectory, so the test targets are included into the top
  # folder; tests/windows/CMakeLists.txt includes the same file should tests/ list the folder.
  function(zel_add_windows_tests)
    if(ZELPORT_BUILD_TESTS)
      include(${PROJECT_SOURCE_DIR}/tests/windows/windows_tests.cmake)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zel_add_windows_tests)
endif()
