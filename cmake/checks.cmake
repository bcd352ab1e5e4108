# Source checks that run with the tests: the include layers, and the format
# of the sources when clang-format is installed. They read the sources, not
# the build, so the sanitizer build leaves them to the other.
if(KESTREL_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # Every example program of the user documentation runs without an error.
  add_test(NAME Docs.ReferenceExamples
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/docs/check_reference_examples.py $<TARGET_FILE:nuv>
            ${CMAKE_SOURCE_DIR}/examples/data ${CMAKE_SOURCE_DIR}/docs/reference.md ${CMAKE_SOURCE_DIR}/README.md)
  set_tests_properties(Docs.ReferenceExamples PROPERTIES TIMEOUT 300)
  # The example programs run as the README says leave the example data as
  # they found it: what they write goes to library OUT.
  add_test(NAME Docs.ExamplesLeaveTheirDataAlone
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/docs/check_examples_leave_data.py $<TARGET_FILE:nuv>
            ${CMAKE_SOURCE_DIR}/examples)
  set_tests_properties(Docs.ExamplesLeaveTheirDataAlone PROPERTIES TIMEOUT 300)
endif()
if(KESTREL_TESTS AND NOT KESTREL_SANITIZED)
  add_test(NAME SourceChecks.Layers
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py ${CMAKE_SOURCE_DIR})
  # The procedure layer's figures: the script reads every product file and
  # fails on a file it cannot read or parse, and on a figure above its
  # ceiling (its exit status decides).
  add_test(NAME SourceChecks.ProcedureCounts
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/procedure_counts.py --check
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # The same check with a ceiling below today's figure must refuse it and
  # name the figure.
  add_test(NAME SourceChecks.ProcedureCountsRefuseARise
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/procedure_counts.py --check
            --ceiling "(run, run) calls in procedure/=0"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(SourceChecks.ProcedureCountsRefuseARise PROPERTIES
    PASS_REGULAR_EXPRESSION "ceiling exceeded: \\(run, run\\) calls in procedure/ is [1-9][0-9]*, above its ceiling of 0")
  # The fit-copy count on a small tree with four planted stores of a fit
  # among reads, views and a write of no fit: it must count exactly four.
  add_test(NAME SourceChecks.ProcedureCountsFindPlantedFitCopies
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/procedure_counts.py --check
            --ceiling "copies of a fit between the optimiser and the outputs=3"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tools/fit_copies_planted)
  set_tests_properties(SourceChecks.ProcedureCountsFindPlantedFitCopies PROPERTIES PASS_REGULAR_EXPRESSION
    "ceiling exceeded: copies of a fit between the optimiser and the outputs is 4, above its ceiling of 3")
  # The count of a GARCH fit's estimates in the kept fit on a small tree with
  # two planted vectors of estimates among a lag list, the HETERO values the
  # settings read, a member function, a local and a nested record's vector:
  # it must count the two.
  add_test(NAME SourceChecks.ProcedureCountsFindPlantedKeptEstimates
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/procedure_counts.py --check
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tools/fit_estimates_planted)
  set_tests_properties(SourceChecks.ProcedureCountsFindPlantedKeptEstimates PROPERTIES PASS_REGULAR_EXPRESSION
    "estimates in the kept fit +2  FittedModel::regression \\(procedure/planted_records\\.h\\), GarchFitRecord::parameters_ \\(procedure/planted_records\\.h\\).*ceiling exceeded: copies of a GARCH fit's estimates in the kept fit is 2, above its ceiling of 1")
  # The same count for a HETERO fit on the same tree: besides the kept fit's
  # vector, the planted HETERO record's one vector among a view, a local and
  # a nested record's vector makes a second copy.
  add_test(NAME SourceChecks.ProcedureCountsFindPlantedKeptHeteroEstimates
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/procedure_counts.py --check
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tools/fit_estimates_planted)
  set_tests_properties(SourceChecks.ProcedureCountsFindPlantedKeptHeteroEstimates PROPERTIES PASS_REGULAR_EXPRESSION
    "HETERO fit's estimates in the kept fit +2  FittedModel::regression \\(procedure/planted_records\\.h\\), HeteroFitRecord::values_ \\(procedure/planted_records\\.h\\).*ceiling exceeded: copies of a HETERO fit's estimates in the kept fit is 2, above its ceiling of 1")
  # The likelihood-driver count on a small tree whose routines stand below
  # empty lines and a comment before the includes: it must find both planted
  # callers of the optimiser's entry, each at the line of its signature.
  add_test(NAME SourceChecks.ProcedureCountsFindPlantedDrivers
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/procedure_counts.py --check
            --ceiling "likelihood drivers=1"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tools/likelihood_drivers_planted)
  set_tests_properties(SourceChecks.ProcedureCountsFindPlantedDrivers PROPERTIES PASS_REGULAR_EXPRESSION
    "likelihood drivers +2  PlantedFirstDriver \\(variance/planted_drivers\\.h:18\\), PlantedSecondDriver \\(variance/planted_drivers\\.h:31\\).*ceiling exceeded: likelihood drivers is 2, above its ceiling of 1")
  # The fit-setting count on a small tree with three planted places that
  # read MAXITER=, OPTMETHOD= or apply CONVERGE='s default outside the
  # decode (one over two lines), among member initialisers, a comment, a
  # literal, another option and the decode itself: it must count three.
  add_test(NAME SourceChecks.ProcedureCountsFindPlantedSettingReads
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/procedure_counts.py --check
            --ceiling "fit-setting reads and defaults outside the decode=2"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tools/fit_settings_planted)
  set_tests_properties(SourceChecks.ProcedureCountsFindPlantedSettingReads PROPERTIES PASS_REGULAR_EXPRESSION
    "fit-setting reads and defaults outside the decode +3  procedure/garch_fit/planted_settings\\.h:14, procedure/garch_fit/planted_settings\\.h:18, procedure/garch_fit/planted_settings\\.h:23.*ceiling exceeded: fit-setting reads and defaults outside the decode is 3, above its ceiling of 2")
  # The variance-process figures on a small tree: two planted files branch
  # on the process type (a case label, a comparison with the type on its
  # left) and one names a process's parameters, beside a process's own
  # file, a member's initialiser, comments and a literal that count for
  # neither, and a file that reads only the description.
  add_test(NAME SourceChecks.ProcedureCountsFindPlantedProcessSwitches
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/procedure_counts.py --check
            --ceiling "files branching on a variance process type outside variance/processes/=1"
            --ceiling "files naming a variance process's parameters outside variance/processes/=0"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tools/process_switches_planted)
  set_tests_properties(SourceChecks.ProcedureCountsFindPlantedProcessSwitches PROPERTIES PASS_REGULAR_EXPRESSION
    "files branching on a variance process type outside variance/processes/ +2  procedure/planted/planted_reads\\.h \\(1\\), procedure/planted/planted_switches\\.h \\(1\\).*files naming a variance process's parameters outside variance/processes/ +1  procedure/planted/planted_switches\\.h.*ceiling exceeded: files branching on a variance process type outside variance/processes/ is 2, above its ceiling of 1.*ceiling exceeded: files naming a variance process's parameters outside variance/processes/ is 1, above its ceiling of 0")
  # Where a new variance process is entered: a planted file names a
  # process's byte and its TYPE= value, a planted grammar writes a process's
  # value again; comments, a literal, the byte table, a process's own file
  # and a file that reads the table count for nothing.
  add_test(NAME SourceChecks.ProcedureCountsFindPlantedProcessKeywords
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/procedure_counts.py --check
            --ceiling "files naming a variance process's TYPE= value or flag byte outside its description=1"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tools/process_keywords_planted)
  set_tests_properties(SourceChecks.ProcedureCountsFindPlantedProcessKeywords PROPERTIES PASS_REGULAR_EXPRESSION
    "files naming a variance process's TYPE= value or flag byte outside its description +2  procedure/planted/planted_bytes\\.h \\(2\\), procedure/grammar/planted\\.grammar \\(1\\).*ceiling exceeded: files naming a variance process's TYPE= value or flag byte outside its description is 2, above its ceiling of 1")
  # The optimiser's interface figures: the check fails when raw pointer
  # parameters or routines taking the whole context rise in optimizer/ above
  # what is left, or when a machine constant is written as a literal; the
  # entry that owns the context (optimizer/entry) has ceilings of its own.
  add_test(NAME SourceChecks.OptimizerCounts
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/optimizer_counts.py
            --max-pointers 0 --max-whole-context 0 --max-whole-context-constructors 0 --max-literals 0
            --max-entry-whole-context 24 --max-entry-whole-context-constructors 1
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(SourceChecks.OptimizerCounts PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED|Traceback")
  # The entry's own ceiling is read: a limit below its figure fails.
  add_test(NAME SourceChecks.OptimizerCountsRefuseEntryRise
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/optimizer_counts.py --max-entry-whole-context 0
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(SourceChecks.OptimizerCountsRefuseEntryRise PROPERTIES PASS_REGULAR_EXPRESSION
    "FAILED: entry whole-context routines [1-9][0-9]* above the limit 0")
  # The same check on a small tree with one planted pointer parameter and one
  # whole-context routine among forms that are neither: it must find exactly
  # those and fail.
  add_test(NAME SourceChecks.OptimizerCountsRefusePlantedPointer
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/optimizer_counts.py
            --max-pointers 0 --max-whole-context 0
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tools/optimizer_counts_planted)
  set_tests_properties(SourceChecks.OptimizerCountsRefusePlantedPointer PROPERTIES PASS_REGULAR_EXPRESSION
    "FAILED: raw pointer parameters 1 above the limit 0[^F]*FAILED: whole-context routines 1 above the limit 0")
  # The HTML report in headless Chromium (one page); skipped without chromium.
  # What it checks is the page's drawing, the same from either build.
  add_test(NAME Browser.HtmlReport
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/browser/check_html_report.py $<TARGET_FILE:nuv>)
  set_tests_properties(Browser.HtmlReport PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  # The layer check run on a small tree that breaks one rule: it must fail
  # with the message that names that rule.
  function(kestrel_layer_refusal_test name fixture expected)
    add_test(NAME ${name}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py ${CMAKE_SOURCE_DIR}/${fixture})
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
  endfunction()
  # The check itself fails on an include it cannot resolve.
  kestrel_layer_refusal_test(SourceChecks.LayersRefuseUnresolvedInclude tests/tools/layers_unresolved
    "stale_include.h:4: cannot resolve include")
  # The optimiser's sub-layers: numerics may not include the framework.
  kestrel_layer_refusal_test(SourceChecks.LayersRefuseOptimizerUpwardInclude tests/tools/layers_optimizer_upward
    "upward_include.h:4: optimizer-numerics may not include optimizer/framework/run_entry.h")
  # The host's folders: the core may not include the program runner.
  kestrel_layer_refusal_test(SourceChecks.LayersRefuseHostUpwardInclude tests/tools/layers_host_upward
    "upward_include.h:4: host/core may not include host/program/program_runner.h")
  # The procedure's folders: the model slots may not include the statement pass.
  kestrel_layer_refusal_test(SourceChecks.LayersRefuseProcedureUpwardInclude tests/tools/layers_procedure_upward
    "upward_include.h:4: procedure/model_slots may not include procedure/statement_pass/statement_pass.h")
  # A variance process's header stands at the ground and may not include the
  # passes' headers; its .cpp (the process's recursion) may: only the header
  # is refused.
  kestrel_layer_refusal_test(SourceChecks.LayersRefuseProcessHeaderOnly tests/tools/layers_process_recursion
    "planted.h:3: variance-processes may not include variance/recursion_terms.h [(]variance[)]\n1 include[(]s[)] break")
  # A fit's record stands below the run state that holds it (the files
  # directly in procedure/ stand with run_state/): it may not include it.
  kestrel_layer_refusal_test(SourceChecks.LayersRefuseRecordIncludingTheRunState
    tests/tools/layers_procedure_record_upward
    "^procedure/fit/record/planted_record.h:4: procedure/fit/record may not include procedure/run_state/by_group_part.h \\(procedure/run_state is above it\\)\n1 include")
  # A new procedure folder must be given its place in the order.
  kestrel_layer_refusal_test(SourceChecks.LayersRefuseUnplacedProcedureFolder tests/tools/layers_procedure_unplaced
    "procedure/new_folder/: a folder with sources that has no place in PROCEDURE_ORDER")
  # Two folders that include each other form a cycle, refused with an
  # include of each direction named.
  kestrel_layer_refusal_test(SourceChecks.LayersRefuseFolderCycle tests/tools/layers_folder_cycle
    "folder cycle between kernels/one, kernels/two: kernels/one/first.h:4 includes kernels/two/second.h; kernels/two/second.h:3 includes kernels/one/first.h")
  # Sources that once compiled only inside a unity batch, which supplied a
  # header they use without including it: each compiles alone.
  add_test(NAME SourceChecks.SourcesCompileAlone
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR} -I${CMAKE_BINARY_DIR}/generated
            ${CMAKE_SOURCE_DIR}/procedure/garch_fit/garch_road.cpp
            ${CMAKE_SOURCE_DIR}/procedure/output_statement/output_test_series.cpp)
endif()
