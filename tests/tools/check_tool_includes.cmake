# SPDX-License-Identifier: MIT
# zelctl reaches the library's internals through one face (tools/internals/tool_internals.h) and
# nothing else: a quoted include in tools/ names a header of tools/ itself, of include/ (the
# public interface), of the virtual board (sim/, for --sim, demo and replay) or the face. A
# header of any other folder fails this check with the file and the line that named it.
#   cmake -DSOURCE_DIR=<project source> -P check_tool_includes.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed_folders tools tools/internals include sim sim/replay)
set(allowed_headers "")
foreach(folder IN LISTS allowed_folders)
  file(GLOB headers RELATIVE ${SOURCE_DIR}/${folder} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp)
  list(APPEND allowed_headers ${headers})
endforeach()
file(GLOB tool_files ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h)
set(faults "")
foreach(tool_file IN LISTS tool_files)
  file(STRINGS ${tool_file} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header IN_LIST allowed_headers)
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${tool_file})
      string(APPEND faults "  ${shown}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "zelctl includes internal headers outside tools/internals/tool_internals.h:\n${faults}")
endif()
list(LENGTH tool_files count)
message(STATUS "${count} files of tools/ include only their own headers, the public ones, the virtual board's and the tools' internal face")
