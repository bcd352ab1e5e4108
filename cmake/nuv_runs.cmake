# Whole runs of build/nuv under limits and with hostile input (memory limit,
# a program that never ends, thread counts out of range): each must end
# promptly with its exit code and message.
if(KESTREL_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME NuvRuns.LimitsAndHostileInput
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/host_main/nuv_limits.py $<TARGET_FILE:nuv>
            ${CMAKE_SOURCE_DIR}/examples/data)
  set_tests_properties(NuvRuns.LimitsAndHostileInput PROPERTIES TIMEOUT 600 FAIL_REGULAR_EXPRESSION "FAILED")
endif()
