# SPDX-License-Identifier: MIT
# The `docs` target: HTML reference documentation of include/zelport.h, built with Doxygen
# into <build>/docs/html. Warnings fail the build, so an undocumented function cannot slip in.
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "docs: Doxygen is not installed (Debian: apt-get install doxygen)"
    COMMAND ${CMAKE_COMMAND} -E false)
  return()
endif()
set(ZELPORT_DOCS_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/docs)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs/Doxyfile.in ${ZELPORT_DOCS_OUTPUT}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND Doxygen::doxygen ${ZELPORT_DOCS_OUTPUT}/Doxyfile
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  COMMENT "Reference documentation in ${ZELPORT_DOCS_OUTPUT}/html"
  VERBATIM)
