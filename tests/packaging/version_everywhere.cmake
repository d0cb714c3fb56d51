# SPDX-License-Identifier: MIT
# cmake -P script behind packaging.version_everywhere: the version written in the top
# CMakeLists.txt is the one every other file that states a version carries.
# Arguments: -DSOURCE_DIR=<zelport sources> -DVERSION=<PROJECT_VERSION>
set(stale)
function(expect file what regex)
  file(READ ${SOURCE_DIR}/${file} text)
  if(NOT text MATCHES "${regex}")
    set(stale "${stale}\n  ${file} (${what})" PARENT_SCOPE)
  endif()
endfunction()

string(REPLACE "." "\\." v "${VERSION}")
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
expect(python/zelport/__init__.py "__version__" "\n__version__ = \"${v}\"\n")
expect(debian/changelog "first entry" "^zelport \\(${v}\\) ")
expect(CHANGELOG.md "a section" "\n## ${v} \\(")
expect(tools/man/zelctl.1 ".TH with a full date" "(^|\n)\\.TH ZELCTL 1 \"[0-9]+-[0-9]+-[0-9]+\" \"zelport ${v}\"")
expect(tools/man/zelsim.1 ".TH with a full date" "(^|\n)\\.TH ZELSIM 1 \"[0-9]+-[0-9]+-[0-9]+\" \"zelport ${v}\"")
# What ZelGetVersion() reports.
expect(api/version.cpp "PackVersion" "PackVersion\\(${major}, ${minor}, ${patch}\\)")
if(stale)
  message(FATAL_ERROR "these files do not carry version ${VERSION}:${stale}")
endif()
message(STATUS "version ${VERSION} everywhere")
