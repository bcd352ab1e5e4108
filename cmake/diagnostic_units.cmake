# Every diagnostic test of the MODEL statement (and the OUTPUT statistics
# built on the diagnostic regressions) gives the same statistics when a
# regressor or the response is in units of 1e-14, 1e-20 or 1e20: whole runs
# of build/nuv compared with the run in the original units.
if(KESTREL_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME NuvRuns.DiagnosticTestsInOtherUnits
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/diagnostics/unit_invariance.py --nuv $<TARGET_FILE:nuv>)
  set_tests_properties(NuvRuns.DiagnosticTestsInOtherUnits PROPERTIES TIMEOUT 300)
endif()
