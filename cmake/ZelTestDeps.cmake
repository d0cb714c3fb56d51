# SPDX-License-Identifier: MIT
# Tests need GoogleTest, benchmarks Google Benchmark, fuzz targets clang with libFuzzer. Each part
# is built when what it needs is found; without it a plain configure still builds the library and
# the tools and says in one line what it left out and why. With ZELPORT_REQUIRE_TEST_DEPS (set by
# the presets, so CI never passes on zero tests) a missing dependency stops the configure instead.
# Where a part is left out, its ZELPORT_BUILD_* option is shadowed by an OFF for this configure.
option(ZELPORT_REQUIRE_TEST_DEPS "Fail the configure when the tests, benchmarks or fuzzers asked for cannot be built" OFF)

# Other parts of the build add what they leave out too; the list is said once, in one line, when
# the whole tree has been read.
function(zel_report_left_out part reason)
  set_property(GLOBAL APPEND PROPERTY ZEL_LEFT_OUT "${part} (${reason})")
endfunction()
function(zel_say_left_out)
  get_property(left_out GLOBAL PROPERTY ZEL_LEFT_OUT)
  if(left_out)
    list(JOIN left_out ", " text)
    message(STATUS "zelport: left out ${text}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zel_say_left_out)

# A part whose dependency is missing: stop the configure, or leave the part out.
macro(zel_dependency_missing option part reason)
  if(ZELPORT_REQUIRE_TEST_DEPS)
    message(FATAL_ERROR "zelport: cannot build the ${part}: ${reason} (or configure with -D${option}=OFF)")
  endif()
  set(${option} OFF)
  zel_report_left_out("${part}" "${reason}")
endmacro()

# There is no cross-built GoogleTest package to find, so a Windows cross build compiles GoogleTest
# from Debian's sources (package googletest) into the build tree.
set(ZEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources a cross build compiles")
if(ZELPORT_BUILD_TESTS AND CMAKE_CROSSCOMPILING AND WIN32 AND EXISTS ${ZEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Listing the tests would run every test program under wine during the build; CTest does it.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

if(ZELPORT_BUILD_TESTS)
  if(NOT TARGET GTest::gtest_main)
    find_package(GTest QUIET)
  endif()
  if(NOT TARGET GTest::gtest_main OR NOT TARGET GTest::gmock)
    if(CMAKE_CROSSCOMPILING AND WIN32)
      zel_dependency_missing(ZELPORT_BUILD_TESTS tests
        "no GoogleTest sources in ${ZEL_GOOGLETEST_SOURCE} to cross-build, Debian: apt-get install googletest")
    else()
      zel_dependency_missing(ZELPORT_BUILD_TESTS tests
        "GoogleTest not found, Debian: apt-get install libgtest-dev libgmock-dev")
    endif()
  endif()
endif()

# The benchmarks are only built off Windows.
if(ZELPORT_BUILD_BENCH AND NOT WIN32)
  find_package(benchmark QUIET)
  if(NOT TARGET benchmark::benchmark)
    zel_dependency_missing(ZELPORT_BUILD_BENCH benchmarks
      "Google Benchmark not found, Debian: apt-get install libbenchmark-dev")
  endif()
endif()

if(ZELPORT_BUILD_FUZZ)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  check_cxx_source_compiles([=[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
  ]=] ZEL_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT ZEL_HAVE_LIBFUZZER)
    zel_dependency_missing(ZELPORT_BUILD_FUZZ "fuzz targets"
      "the compiler cannot link libFuzzer, Debian: apt-get install clang libclang-rt-14-dev and use clang")
  endif()
endif()
