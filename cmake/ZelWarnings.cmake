# Warnings are errors everywhere; zel_warnings is linked by every target of the project.
add_library(zel_warnings INTERFACE)
if(MSVC)
  target_compile_options(zel_warnings INTERFACE /W4 /WX)
else()
  target_compile_options(zel_warnings INTERFACE -Wall -Wextra -Werror)
endif()
