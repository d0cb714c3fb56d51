# SPDX-License-Identifier: MIT
# cmake -P script behind packaging.as_subproject: zelport added to another project with
# add_subdirectory (as FetchContent does) builds no tests and installs nothing, yet gives the
# consumer zelport::zelport. Configure only; building the library is the default build's job.
# Arguments: -DSOURCE_DIR=<zelport sources> -DWORK_DIR=<scratch> -DGENERATOR=<generator>
#            -DC_COMPILER=... -DCXX_COMPILER=...
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/consumer/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C CXX)
add_subdirectory(\"${SOURCE_DIR}\" zelport)
add_executable(read_word \"${SOURCE_DIR}/examples/read_word.c\")
target_link_libraries(read_word PRIVATE zelport::zelport)
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/consumer -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring a project that adds zelport failed:\n${out}\n${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target help OUTPUT_VARIABLE targets)
foreach(wanted zelport read_word)
  if(NOT targets MATCHES "[. ]${wanted}\n")
    message(FATAL_ERROR "the consumer has no target ${wanted}:\n${targets}")
  endif()
endforeach()
foreach(unwanted zel_protocol_tests zel_api_tests feed_bench)
  if(targets MATCHES "[. ]${unwanted}\n")
    message(FATAL_ERROR "zelport added as a subproject builds ${unwanted}")
  endif()
endforeach()

# Nothing of zelport's is installed: none of its install scripts holds a file(INSTALL ...).
file(GLOB_RECURSE install_scripts ${WORK_DIR}/build/zelport/cmake_install.cmake)
foreach(script IN LISTS install_scripts)
  file(READ ${script} install_script)
  if(install_script MATCHES "file\\(INSTALL")
    message(FATAL_ERROR "zelport added as a subproject installs files (${script})")
  endif()
endforeach()
message(STATUS "as a subproject: zelport::zelport, no tests, nothing installed")
