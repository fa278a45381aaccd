# One interface target that carries the project's warning flags; every target links it.
add_library(farmpilot_warnings INTERFACE)
target_compile_options(farmpilot_warnings INTERFACE
  -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
  $<$<BOOL:${FARMPILOT_WERROR}>:-Werror>)
# Clang checks the lock annotations of core/ThreadSafety.h; a member touched without its
# lock fails the build whether or not the other warnings are errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(farmpilot_warnings INTERFACE -Wthread-safety -Werror=thread-safety)
endif()
