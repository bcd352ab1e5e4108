# The differential check (tools/differential): programs run as written and
# under rewrites that must not change an answer (each MODEL statement in a
# step of its own, each BY group alone, one core, rows read again from the
# data set, the other optimiser), compared table by table and row by row.
# The example programs and those of tests/tools/differential/programs run in
# both builds; the programs of the end-to-end tests (every test built on
# tests/support/program_fixture.h, collected by running test_procedure and
# test_outputs again) run in the release build only: under the sanitizers
# their few thousand runs of nuv would take many minutes.
if(KESTREL_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(_differential ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/differential/differential_check.py
      --nuv $<TARGET_FILE:nuv>)
  # The check's own parts: program reading, rewrites, difference messages.
  if(NOT KESTREL_SANITIZED)
    add_test(NAME Differential.ToolParts
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tools/differential/test_differential_tool.py)
  endif()
  add_test(NAME Differential.Examples
    COMMAND ${_differential} --examples ${CMAKE_SOURCE_DIR}/examples
            --examples ${CMAKE_SOURCE_DIR}/tests/tools/differential/programs)
  set_tests_properties(Differential.Examples PROPERTIES TIMEOUT 900)
  if(NOT KESTREL_SANITIZED)
    add_test(NAME Differential.TestPrograms
      COMMAND ${_differential} --fixtures-from $<TARGET_FILE:test_procedure>
              --fixtures-from $<TARGET_FILE:test_outputs>)
    set_tests_properties(Differential.TestPrograms PROPERTIES TIMEOUT 1200)
  endif()

  # The reference cases (tools/reference_cases/cases: data, program and
  # numbers computed independently of the program), on both optimisation
  # paths. They check numbers, and run in the release build: under the
  # sanitizers their fits are the examples' fits again, at several times the
  # cost. A case folder that is missing or incomplete fails; nothing skips.
  if(KESTREL_SANITIZED)
    return()
  endif()
  set(_reference_cases ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/reference_cases/run_reference_cases.py
      --nuv $<TARGET_FILE:nuv>)
  foreach(_path Default NLP)
    set(_optimizer "")
    if(_path STREQUAL "NLP")
      set(_optimizer --optimizer NLP)
    endif()
    add_test(NAME ReferenceCases.${_path} COMMAND ${_reference_cases} ${_optimizer})
    set_tests_properties(ReferenceCases.${_path} PROPERTIES TIMEOUT 900)
  endforeach()
  # The runner on a planted case whose expected SSE is 1% off: it must fail
  # and name the quantity.
  add_test(NAME ReferenceCases.RunnerRefusesAWrongNumber
    COMMAND ${_reference_cases} --cases ${CMAKE_SOURCE_DIR}/tests/tools/reference_cases_planted)
  set_tests_properties(ReferenceCases.RunnerRefusesAWrongNumber PROPERTIES PASS_REGULAR_EXPRESSION
    "wrong_sse: OLS.SSE expected .*0 passed, 1 failed")
endif()
