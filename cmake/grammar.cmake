# Statement grammars: the generator turns each procedure/grammar/*.grammar
# into its parser tables and the enums of its option names (<name>_options.h)
# under ${CMAKE_BINARY_DIR}/generated. A grammar that is not LL(1), or that
# sets an option bit or slot without naming it, fails the build.
#
# A build may run the generator another build of the same tree has built
# (KESTREL_GRAMMAR_GENERATOR): what it writes does not depend on how it was
# compiled, so the sanitizer build of `make test` takes the release build's
# instead of compiling it a second time with instrumentation.
set(KESTREL_GRAMMAR_GENERATOR "" CACHE FILEPATH "A grammar generator built elsewhere (empty: build it here)")
if(KESTREL_GRAMMAR_GENERATOR)
  if(NOT EXISTS ${KESTREL_GRAMMAR_GENERATOR})
    message(FATAL_ERROR "KESTREL_GRAMMAR_GENERATOR: no file ${KESTREL_GRAMMAR_GENERATOR}")
  endif()
  set(_grammargen ${KESTREL_GRAMMAR_GENERATOR})
else()
  set(_grammargen kestrel_grammargen)
endif()
if(KESTREL_TOOLS OR NOT KESTREL_GRAMMAR_GENERATOR)
  add_library(kestrel_grammargen_core STATIC
    ${CMAKE_SOURCE_DIR}/tools/grammar/grammar_reader.cpp
    ${CMAKE_SOURCE_DIR}/tools/grammar/grammar_expander.cpp
    ${CMAKE_SOURCE_DIR}/tools/grammar/grammar_tables.cpp
    ${CMAKE_SOURCE_DIR}/tools/grammar/grammar_options.cpp
    ${CMAKE_SOURCE_DIR}/tools/grammar/process_alternatives.cpp)
  target_include_directories(kestrel_grammargen_core PUBLIC ${CMAKE_SOURCE_DIR})
  # The tests of the generator (tests/tools) link its core.
  if(TARGET test_tools)
    target_link_libraries(test_tools PRIVATE kestrel_grammargen_core)
  endif()
  # The generator runs at build time; it needs no sanitizer even in fuzz builds.
  set_target_properties(kestrel_grammargen_core PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endif()
if(NOT KESTREL_GRAMMAR_GENERATOR)
  add_executable(kestrel_grammargen ${CMAKE_SOURCE_DIR}/tools/grammar/main.cpp)
  target_link_libraries(kestrel_grammargen PRIVATE kestrel_grammargen_core)
  set_target_properties(kestrel_grammargen PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endif()

set(_grammar_out ${CMAKE_BINARY_DIR}/generated/procedure/grammar)
# The option names are the contract between the host parser, which fills the
# statement records, and every module layer that reads them.
set(_options_out ${CMAKE_BINARY_DIR}/generated/interface)
file(MAKE_DIRECTORY ${_grammar_out} ${_options_out})

# name of the grammar file -> name of its table set
set(_grammars "kestrel:Main" "merlin:Merlin")
set(_grammar_sources)
foreach(_entry ${_grammars})
  string(REPLACE ":" ";" _pair ${_entry})
  list(GET _pair 0 _file)
  list(GET _pair 1 _set)
  set(_in ${CMAKE_SOURCE_DIR}/procedure/grammar/${_file}.grammar)
  set(_cpp ${_grammar_out}/${_file}_tables.cpp)
  set(_h ${_grammar_out}/${_file}_tables.h)
  set(_options ${_options_out}/${_file}_options.h)
  add_custom_command(
    OUTPUT ${_cpp} ${_h} ${_options}
    COMMAND ${_grammargen} ${_in} ${_set} ${_cpp} ${_h} ${_options}
    DEPENDS ${_grammargen} ${_in}
    COMMENT "Generating the ${_file} grammar tables"
    VERBATIM)
  list(APPEND _grammar_sources ${_cpp} ${_h} ${_options})
endforeach()
add_custom_target(kestrel_grammar_tables DEPENDS ${_grammar_sources})
target_sources(kestrel_module PRIVATE ${_grammar_sources})
add_dependencies(kestrel_module kestrel_grammar_tables)
# The host parser reads the option names too (interface/kestrel_options.h).
add_dependencies(nuvhost kestrel_grammar_tables)
