# Source checks that run with the tests: the include layers, and the format
# of the sources when clang-format is installed.
if(KESTREL_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME SourceChecks.Layers
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py ${CMAKE_SOURCE_DIR})
  # The HTML report in headless Chromium (one page); skipped without chromium.
  add_test(NAME Browser.HtmlReport
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/browser/check_html_report.py $<TARGET_FILE:nuv>)
  set_tests_properties(Browser.HtmlReport PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  # The check itself fails on an include it cannot resolve.
  add_test(NAME SourceChecks.LayersRefuseUnresolvedInclude
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py
            ${CMAKE_SOURCE_DIR}/tests/tools/layers_unresolved)
  set_tests_properties(SourceChecks.LayersRefuseUnresolvedInclude PROPERTIES
    PASS_REGULAR_EXPRESSION "stale_include.h:4: cannot resolve include")
  # The optimiser's sub-layers: numerics may not include the framework.
  add_test(NAME SourceChecks.LayersRefuseOptimizerUpwardInclude
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py
            ${CMAKE_SOURCE_DIR}/tests/tools/layers_optimizer_upward)
  set_tests_properties(SourceChecks.LayersRefuseOptimizerUpwardInclude PROPERTIES
    PASS_REGULAR_EXPRESSION "upward_include.h:4: optimizer-numerics may not include optimizer/framework/run_entry.h")
  # The host's folders: the core may not include the program runner.
  add_test(NAME SourceChecks.LayersRefuseHostUpwardInclude
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py
            ${CMAKE_SOURCE_DIR}/tests/tools/layers_host_upward)
  set_tests_properties(SourceChecks.LayersRefuseHostUpwardInclude PROPERTIES
    PASS_REGULAR_EXPRESSION "upward_include.h:4: host/core may not include host/program/program_runner.h")
  # The procedure's folders: the model slots may not include the statement pass.
  add_test(NAME SourceChecks.LayersRefuseProcedureUpwardInclude
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py
            ${CMAKE_SOURCE_DIR}/tests/tools/layers_procedure_upward)
  set_tests_properties(SourceChecks.LayersRefuseProcedureUpwardInclude PROPERTIES
    PASS_REGULAR_EXPRESSION "upward_include.h:4: procedure/model_slots may not include procedure/statement_pass/statement_pass.h")
  # A new procedure folder must be given its place in the order.
  add_test(NAME SourceChecks.LayersRefuseUnplacedProcedureFolder
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py
            ${CMAKE_SOURCE_DIR}/tests/tools/layers_procedure_unplaced)
  set_tests_properties(SourceChecks.LayersRefuseUnplacedProcedureFolder PROPERTIES
    PASS_REGULAR_EXPRESSION "procedure/new_folder/: a folder with sources that has no place in PROCEDURE_ORDER")
endif()
