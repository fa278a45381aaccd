# One interface target that carries the project's warning flags; every target links it.
add_library(farmpilot_warnings INTERFACE)
target_compile_options(farmpilot_warnings INTERFACE
  -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
  $<$<BOOL:${FARMPILOT_WERROR}>:-Werror>)
