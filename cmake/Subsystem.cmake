# farmpilot_subsystem(NAME DEPS...): one static library per source folder, built from
# every .cpp in it. A folder without sources yet becomes an interface library, so the
# dependency chain core <- net <- features stays the same as folders fill up.
function(farmpilot_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(target farmpilot_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${ARGN} Threads::Threads PRIVATE farmpilot_warnings)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARGN})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()
