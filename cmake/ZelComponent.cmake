# SPDX-License-Identifier: MIT
# zel_add_component(NAME <target> [DEPS <targets...>] [INCLUDES <dirs...>])
# Builds the .cpp files of the calling folder into a static library. A program's main file is
# named *_main.cpp and stays out of it. Platform code follows a naming rule so that no list needs
# editing when a file is added:
#   *_win32.cpp  builds only on Windows;
#   *_posix.cpp  builds off Windows, and uses only POSIX;
#   *_linux.cpp  builds only on Linux; likewise *_darwin, *_freebsd, *_netbsd, *_openbsd on
#                theirs, so that porting what a _linux file does to another system only adds
#                a file (behind a header that names no system).
set(ZEL_SYSTEM_SUFFIXES linux darwin freebsd netbsd openbsd)
function(zel_add_component)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;INCLUDES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" this_system)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  foreach(system IN LISTS ZEL_SYSTEM_SUFFIXES)
    if(NOT system STREQUAL this_system)
      list(FILTER sources EXCLUDE REGEX "_${system}\\.cpp$")
    endif()
  endforeach()
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_INCLUDES})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE zel_warnings)
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_INCLUDES})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zel_add_gtest(<target> <sources...> LIBS <targets...>)
# One GoogleTest executable, its tests registered with CTest one by one.
function(zel_add_gtest target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock zel_warnings)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
