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

  # The reference cases of the shared folder beside the repository (CI's
  # clean clone has it at ../shared), on both optimisation paths; skipped,
  # and shown as skipped, when the folder is not there. They check numbers,
  # and run in the release build: under the sanitizers their fits are the
  # examples' fits again, at several times the cost.
  if(KESTREL_SANITIZED)
    return()
  endif()
  get_filename_component(_validation ${CMAKE_SOURCE_DIR}/../shared/validation ABSOLUTE)
  foreach(_path Default NLP)
    set(_optimizer "")
    if(_path STREQUAL "NLP")
      set(_optimizer --optimizer NLP)
    endif()
    add_test(NAME ReferenceCases.${_path}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/reference_cases/run_reference_cases.py
              ${_validation} --nuv $<TARGET_FILE:nuv> ${_optimizer})
    set_tests_properties(ReferenceCases.${_path} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
  endforeach()
endif()
