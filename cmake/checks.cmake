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
endif()
