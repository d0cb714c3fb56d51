# What `cmake --install` puts in place: the public header, the shared library (with its soname
# on Linux, or the DLL with import libraries for mingw and for Microsoft's linker and the .def on
# Windows), zelctl and zelsim, a CMake package (find_package(zelport) gives zelport::zelport, with
# a version file), a pkg-config file, the udev rule, the Wireshark dissector and the README. The
# package files are written from templates held here, so the install has one home. CPack
# (ZelPackage.cmake) packs exactly this, with whatever other install() rules add (zelctl's man
# pages, completion).
include(CMakePackageConfigHelpers)

set(ZELPORT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zelport)
set(ZELPORT_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS zelport EXPORT zelportTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zelport.h ${PROJECT_SOURCE_DIR}/include/zelport.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(tool zelctl zelsim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(NOT WIN32)
  # The Debian package puts the rule where udev reads it (scripts/packages.sh sets lib/udev/rules.d);
  # a plain install leaves it beside the rest for the administrator to copy.
  set(ZELPORT_UDEV_RULES_DIR ${CMAKE_INSTALL_DATADIR}/zelport CACHE STRING "Where the udev rule is installed")
  install(FILES ${PROJECT_SOURCE_DIR}/tools/udev/60-zelport.rules DESTINATION ${ZELPORT_UDEV_RULES_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/include/zelport.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # zelport.lib, the import library Microsoft's linker takes, made from the .def by llvm-dlltool.
  find_program(ZEL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  if(ZEL_LLVM_DLLTOOL)
    set(zel_msvc_import_lib ${CMAKE_CURRENT_BINARY_DIR}/zelport.lib)
    add_custom_command(OUTPUT ${zel_msvc_import_lib}
      COMMAND ${ZEL_LLVM_DLLTOOL} -m i386:x86-64 -d ${PROJECT_SOURCE_DIR}/include/zelport.def
              -D zelport.dll -l ${zel_msvc_import_lib}
      DEPENDS ${PROJECT_SOURCE_DIR}/include/zelport.def
      COMMENT "Making zelport.lib for Microsoft's linker")
    add_custom_target(zelport_msvc_import_lib ALL DEPENDS ${zel_msvc_import_lib})
    install(FILES ${zel_msvc_import_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  else()
    zel_report_left_out("lib/zelport.lib" "llvm-dlltool not found, Debian: apt-get install llvm")
  endif()
endif()
# The Wireshark dissector for ZELPORT_TRACE captures; users copy it into their Lua plugin folder.
install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/zelport.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/zelport/wireshark)

# CMake package.
install(EXPORT zelportTargets NAMESPACE zelport:: DESTINATION ${ZELPORT_CMAKE_DIR} FILE zelportTargets.cmake)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zelportConfig.cmake.in [=[
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/zelportTargets.cmake")
check_required_components(zelport)
]=])
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/zelportConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zelportConfig.cmake
  INSTALL_DESTINATION ${ZELPORT_CMAKE_DIR})
# A 1.x library serves every 1.y caller; a new major version breaks the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zelportConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelportConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/zelportConfigVersion.cmake
  DESTINATION ${ZELPORT_CMAKE_DIR})

# pkg-config. The prefix is found from the file's own place (${pcfiledir}), so an install with
# `cmake --install --prefix DIR` or a moved tree still points at its own library.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZELPORT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZELPORT_PC_UP "/root/${ZELPORT_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" ZELPORT_PC_UP "${ZELPORT_PC_UP}")
  set(ZELPORT_PC_PREFIX "\${pcfiledir}/${ZELPORT_PC_UP}")
endif()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zelport.pc @ONLY CONTENT [=[
prefix=@ZELPORT_PC_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: zelport
Description: Host-side library for the USB board that carries a VLK network-controller chip
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lzelport
Cflags: -I${includedir}
]=])
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelport.pc DESTINATION ${ZELPORT_PKGCONFIG_DIR})
