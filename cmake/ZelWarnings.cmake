# SPDX-License-Identifier: MIT
# zel_warnings is linked by every target of the project: all warnings on. They are errors only
# with ZELPORT_WERROR, which the presets and CI turn on; a user's plain build with another
# compiler version must not fail on a warning we have not seen.
option(ZELPORT_WERROR "Treat compiler warnings as errors (on in the presets and CI)" OFF)
add_library(zel_warnings INTERFACE)
if(MSVC)
  target_compile_options(zel_warnings INTERFACE /W4 $<$<BOOL:${ZELPORT_WERROR}>:/WX>)
else()
  target_compile_options(zel_warnings INTERFACE -Wall -Wextra $<$<BOOL:${ZELPORT_WERROR}>:-Werror>)
endif()
