# SPDX-License-Identifier: MIT
# The Windows zip, made with CPack from the install rules (ZelInstall.cmake and every other
# install()): zelport-<version>-win64.zip, whose one top-level folder zelport-<version>-win64/
# holds bin/, include/, lib/, python/, share/ and the README that says what each is for. Files
# are stripped. The Debian packages come from debian/ (dpkg-buildpackage), not from CPack;
# scripts/packages.sh makes and checks both (CI runs it).
if(NOT WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME zelport)
set(CPACK_PACKAGE_VENDOR "The zelport developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Library and tools for the USB board that carries a VLK network-controller chip")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME zelport-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
