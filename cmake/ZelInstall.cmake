# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place: the public headers, the shared library (with its soname
# on Linux, or the DLL with import libraries for mingw and for Microsoft's linker and the .def on
# Windows), the events companion library beside it (its own soname or DLL and pkg-config file),
# zelctl and zelsim, a CMake package (find_package(zelport) gives zelport::zelport and
# zelport::events, with a version file), a pkg-config file, the udev rule, the Wireshark
# dissector, the README and the licence. The
# package files are written from templates held here, so the install has one home. The Debian
# packages (debian/) split exactly this; CPack (ZelPackage.cmake) packs it into the Windows zip.
include(CMakePackageConfigHelpers)

set(ZELPORT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zelport)
set(ZELPORT_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS zelport EXPORT zelportTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The events library goes into the same export set, so one find_package(zelport) gives both
# libraries; a program links zelport::events. Where the platform does not build it yet, the
# package simply has no such target (and find_package(zelport COMPONENTS events) fails).
if(TARGET zelport_events)
  set_target_properties(zelport_events PROPERTIES EXPORT_NAME events)
  install(TARGETS zelport_events EXPORT zelportTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # The file names the build gives it (-l<name>, <prefix><name>.dll), for the files that name it.
  get_target_property(zel_events_name zelport_events OUTPUT_NAME)
  if(NOT zel_events_name)
    set(zel_events_name zelport_events)
  endif()
  get_target_property(zel_events_prefix zelport_events PREFIX)
  if(zel_events_prefix STREQUAL "zel_events_prefix-NOTFOUND")
    set(zel_events_prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
  endif()
  set(zel_events_dll ${zel_events_prefix}${zel_events_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()
# Every header of include/ is public (zelport.h, the C interface, and zelport.hpp over it).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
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
  # lab.md is where zelctl doctor sends a user for a server's set-up (share/doc/zelport/lab.md;
  # the Debian package puts it in /usr/share/doc/zelport-tools/).
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${PROJECT_SOURCE_DIR}/docs/lab.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  # llvm-dlltool makes the import libraries for Microsoft's linker (below); the README names them.
  find_program(ZEL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  # The zip's own README says what is inside and how to use each part; the project's README and
  # the changelog go beside it.
  # The template's licence comment stays in the source tree; users read plain text.
  set(ZEL_ZIP_ZELSIM_ROW "")
  if(TARGET zelsim)
    set(ZEL_ZIP_ZELSIM_ROW "| `bin\\zelsim.exe` | The virtual board, for trying a program or `zelctl.exe` without hardware; `bin\\zelsim.exe --help` says how to reach it. |\n")
  endif()
  # The events rows: its header is always there (with include/), its DLL once the platform builds it.
  set(ZEL_ZIP_EVENTS_ROWS "| `include\\zelport_events.h` | The C header of the events companion library: boards arriving and leaving, for a program that waits for them instead of counting again and again. |\n")
  if(TARGET zelport_events)
    get_target_property(zel_events_import_prefix zelport_events IMPORT_PREFIX)
    if(zel_events_import_prefix STREQUAL "zel_events_import_prefix-NOTFOUND")
      set(zel_events_import_prefix ${CMAKE_IMPORT_LIBRARY_PREFIX})
    endif()
    string(APPEND ZEL_ZIP_EVENTS_ROWS
      "| `bin\\${zel_events_dll}` | The events library (`include\\zelport_events.h`). Ship it beside your program when the program uses it; it needs no DLL but Windows' own. |\n"
      "| `lib\\${zel_events_import_prefix}${zel_events_name}${CMAKE_IMPORT_LIBRARY_SUFFIX}` | Import library of the events library for mingw-w64 (`-l${zel_events_name}`). |\n"
      "| `lib\\pkgconfig\\zelport-events.pc` | pkg-config file of the events library for mingw-w64 builds (`pkg-config --cflags --libs zelport-events`); in CMake, link `zelport::events`. |\n")
    if(EXISTS ${PROJECT_SOURCE_DIR}/events/zelport_events.def)
      string(APPEND ZEL_ZIP_EVENTS_ROWS
        "| `lib\\zelport_events.def` | The events library's exports, for tools that make their own import library. |\n")
      if(ZEL_LLVM_DLLTOOL)
        string(APPEND ZEL_ZIP_EVENTS_ROWS
          "| `lib\\${zel_events_prefix}${zel_events_name}.lib` | Import library of the events library for Microsoft's linker. |\n")
      endif()
    endif()
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/docs/README-windows.md.in zel_zip_readme)
  string(REGEX REPLACE "^<!--[^\n]*-->\n" "" zel_zip_readme "${zel_zip_readme}")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/README-windows.md CONTENT "${zel_zip_readme}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/README-windows.md.in)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README-windows.md DESTINATION . RENAME README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/lab.md DESTINATION doc)
  install(FILES ${PROJECT_SOURCE_DIR}/include/zelport.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # zelport.lib, the import library Microsoft's linker takes, made from the .def by llvm-dlltool.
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
  # The events DLL's .def and its import library for Microsoft's linker, made the same way. The
  # DLL's file name is the target's own, so the .lib follows whatever the build calls it.
  set(zel_events_def ${PROJECT_SOURCE_DIR}/events/zelport_events.def)
  if(TARGET zelport_events AND EXISTS ${zel_events_def})
    install(FILES ${zel_events_def} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    if(ZEL_LLVM_DLLTOOL)
      set(zel_events_msvc_import_lib ${CMAKE_CURRENT_BINARY_DIR}/${zel_events_prefix}${zel_events_name}.lib)
      add_custom_command(OUTPUT ${zel_events_msvc_import_lib}
        COMMAND ${ZEL_LLVM_DLLTOOL} -m i386:x86-64 -d ${zel_events_def} -D ${zel_events_dll}
                -l ${zel_events_msvc_import_lib}
        DEPENDS ${zel_events_def}
        COMMENT "Making ${zel_events_prefix}${zel_events_name}.lib for Microsoft's linker")
      add_custom_target(zelport_events_msvc_import_lib ALL DEPENDS ${zel_events_msvc_import_lib})
      install(FILES ${zel_events_msvc_import_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
  endif()
endif()
# The Wireshark dissector for ZELPORT_TRACE captures. A plain install leaves it for users to copy
# into their Lua plugin folder; the Debian package puts it in Wireshark's global plugin folder,
# where Wireshark and tshark load it by themselves.
set(ZELPORT_WIRESHARK_PLUGIN_DIR ${CMAKE_INSTALL_DATADIR}/zelport/wireshark CACHE STRING
  "Where the Wireshark Lua dissector is installed")
install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/zelport.lua DESTINATION ${ZELPORT_WIRESHARK_PLUGIN_DIR})

# CMake package.
install(EXPORT zelportTargets NAMESPACE zelport:: DESTINATION ${ZELPORT_CMAKE_DIR} FILE zelportTargets.cmake)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zelportConfig.cmake.in [=[
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/zelportTargets.cmake")
# find_package(zelport COMPONENTS events) asks for the events library (zelport::events).
set(zelport_events_FOUND FALSE)
if(TARGET zelport::events)
  set(zelport_events_FOUND TRUE)
endif()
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
# The events library has a file of its own: `pkg-config --cflags --libs zelport-events`.
if(TARGET zelport_events)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zelport-events.pc @ONLY CONTENT [=[
prefix=@ZELPORT_PC_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: zelport-events
Description: Boards of the zelport library arriving and leaving (the events companion library)
Version: @PROJECT_VERSION@
Libs: -L${libdir} -l@zel_events_name@
Cflags: -I${includedir}
]=])
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelport-events.pc DESTINATION ${ZELPORT_PKGCONFIG_DIR})
endif()
