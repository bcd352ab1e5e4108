# The unit-root simulator (tools/unit_root): simulates the null distributions
# behind the Dickey-Fuller response surfaces, the "iers" and "ikpss"
# extensions and qzdist's Ng-Perron routines, and writes their committed
# tables. It runs by hand at development time, never in the build or tests;
# the tests (tests/tools) link its core for a small smoke run and the fits.
# Left out of a build configured with KESTREL_TOOLS=OFF (the sanitizer build).
if(KESTREL_TOOLS)
  file(GLOB _unit_root_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/unit_root/*.cpp)
  list(FILTER _unit_root_sources EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(kestrel_unit_root_core STATIC ${_unit_root_sources})
  target_include_directories(kestrel_unit_root_core PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kestrel_unit_root_core PUBLIC Threads::Threads)
  add_executable(kestrel_unit_root_sim ${CMAKE_SOURCE_DIR}/tools/unit_root/main.cpp)
  target_link_libraries(kestrel_unit_root_sim PRIVATE kestrel_unit_root_core)
  if(TARGET test_tools)
    target_link_libraries(test_tools PRIVATE kestrel_unit_root_core)
  endif()
endif()
