# SPDX-License-Identifier: MIT
# cmake -P script behind packaging.install_and_build_example (arguments: see CMakeLists.txt).
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
foreach(installed
    include/zelport.h
    include/zelport.hpp
    ${LIBDIR}/libzelport.so
    ${LIBDIR}/libzelport.so.1
    ${LIBDIR}/libzelport.so.1.0.0
    ${LIBDIR}/cmake/zelport/zelportConfig.cmake
    ${LIBDIR}/cmake/zelport/zelportConfigVersion.cmake
    ${LIBDIR}/cmake/zelport/zelportTargets.cmake
    ${LIBDIR}/pkgconfig/zelport.pc
    include/zelport_events.h
    ${LIBDIR}/libzelport-events.so
    ${LIBDIR}/libzelport-events.so.1
    ${LIBDIR}/libzelport-events.so.1.0.0
    ${LIBDIR}/pkgconfig/zelport-events.pc
    bin/zelctl
    bin/zelsim
    share/zelport/60-zelport.rules
    share/zelport/wireshark/zelport.lua
    share/doc/zelport/lab.md)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# The soname is what programs record, so it must point at the real library.
foreach(library libzelport libzelport-events)
  file(READ_SYMLINK ${prefix}/${LIBDIR}/${library}.so.1 soname_target)
  if(NOT soname_target STREQUAL "${library}.so.1.0.0")
    message(FATAL_ERROR "${library}.so.1 points at ${soname_target}")
  endif()
endforeach()

# find_package. A version above the installed one must be refused.
run("configure the example with find_package" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/cmake -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_BUILD_TYPE=Debug)
run("build the example with find_package" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
file(WRITE ${WORK_DIR}/wrong_version/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\nproject(v LANGUAGES C)\nfind_package(zelport 2.0 REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/wrong_version -B ${WORK_DIR}/wrong_version/build
  -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "find_package(zelport 2.0) accepted version 1.0.0")
endif()

# With no board the example must fail cleanly (exit 1, the reason on stderr), never crash.
execute_process(COMMAND ${WORK_DIR}/cmake/read_word RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result MATCHES "^[01]$")
  message(FATAL_ERROR "read_word ended with ${result}:\n${out}\n${err}")
endif()

# pkg-config, with the Makefile.
if(PKG_CONFIG AND MAKE)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" ${PKG_CONFIG} --modversion zelport)
  if(NOT last_output MATCHES "^1\\.0\\.0")
    message(FATAL_ERROR "pkg-config reports version ${last_output}")
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/pkgconfig)
  set(ENV{CC} ${C_COMPILER})
  set(ENV{CFLAGS} "${C_FLAGS}")
  set(ENV{LDFLAGS} "${LINKER_FLAGS}")
  run("build the example with pkg-config" ${MAKE} -C ${WORK_DIR}/pkgconfig -f ${EXAMPLE_DIR}/Makefile)
  if(NOT EXISTS ${WORK_DIR}/pkgconfig/read_word)
    message(FATAL_ERROR "the Makefile built no read_word")
  endif()
else()
  message(FATAL_ERROR "pkg-config or make is missing")
endif()

# The events library, as a program links it: zelport::events, then `pkg-config zelport-events`.
# Each build runs against a file of its own, listed alone, which it sees arrive and then leave.
set(consumer_dir ${CMAKE_CURRENT_LIST_DIR}/events_consumer)
run("configure the events consumer with find_package" ${CMAKE_COMMAND} -S ${consumer_dir} -B ${WORK_DIR}/events-cmake
  -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_BUILD_TYPE=Debug)
run("build the events consumer with find_package" ${CMAKE_COMMAND} --build ${WORK_DIR}/events-cmake)
run("pkg-config zelport-events" ${PKG_CONFIG} --cflags --libs zelport-events)
string(STRIP "${last_output}" events_flags)
separate_arguments(events_flags UNIX_COMMAND "${events_flags}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINKER_FLAGS}")
run("build the events consumer with pkg-config" ${C_COMPILER} ${c_flags} ${consumer_dir}/events_consumer.c
  -o ${WORK_DIR}/events-pkgconfig ${events_flags} -Wl,-rpath,${prefix}/${LIBDIR})
foreach(program ${WORK_DIR}/events-cmake/events_consumer ${WORK_DIR}/events-pkgconfig)
  set(board ${WORK_DIR}/listed-board)
  file(TOUCH ${board})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ZELPORT_SCAN=0 ZELPORT_DEVICES=${board} ${program} ${board}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT out STREQUAL "ARRIVED ${board}\nLEFT ${board}\n")
    message(FATAL_ERROR "${program} ended with ${result}:\n${out}\n${err}")
  endif()
endforeach()
message(STATUS "installed to ${prefix}; example and events consumer built with find_package and with pkg-config")
