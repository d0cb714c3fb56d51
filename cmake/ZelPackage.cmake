# Packages made with CPack from the install rules (ZelInstall.cmake and every other install()):
#   Linux:   zelport_<version>_amd64.deb, installed under /usr, dependencies from dpkg-shlibdeps;
#   Windows: zelport-<version>-win64.zip with bin/, include/, lib/ and the README at its top.
# Files are stripped. scripts/packages.sh makes both and checks them (CI runs it).
set(CPACK_PACKAGE_NAME zelport)
set(CPACK_PACKAGE_VENDOR zelport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Library and tools for the USB board that carries a VLK network-controller chip")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zelport-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zelport developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 The shared library libzelport.so.1 with its C header, pkg-config file and CMake package,
 zelctl (the command-line tool), zelsim (a virtual board) and the udev rule for the board.")
  # Package dependencies come from the libraries the programs link (libc6, libstdc++6, ...), and
  # the library's soname is recorded for packages that link it (shlibs, ldconfig trigger).
  find_program(ZEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(ZEL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    zel_report_left_out("dependencies of the Debian package" "dpkg-shlibdeps not found, Debian: apt-get install dpkg-dev")
  endif()
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()
include(CPack)
