# Compiler and linker hardening of the shipped programs, the set Debian's hardening
# options give a package: stack protector, stack clash protection, control-flow
# protection (CET), PIE, full RELRO with immediate binding, and fortified libc calls
# where the optimiser can see buffer sizes. scripts/check-hardening reads the result
# back from the built binaries.
option(FARMPILOT_HARDEN "Build with compiler and linker hardening" ON)
if(NOT FARMPILOT_HARDEN)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "FARMPILOT_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(LINKER:-z,relro LINKER:-z,now)

# Fortification needs optimisation, and the sanitizers replace the functions it checks.
if(NOT FARMPILOT_SANITIZE AND NOT FARMPILOT_TSAN AND NOT FARMPILOT_BUILD_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
