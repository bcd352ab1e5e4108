# nuv run on small programs: what a user sees of its files and messages.
if(KESTREL_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME HostRuns.FilesAndMessages
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/host_runs/check_host_runs.py $<TARGET_FILE:nuv>)
  set_tests_properties(HostRuns.FilesAndMessages PROPERTIES TIMEOUT 300)
endif()
