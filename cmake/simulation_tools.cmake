# Generators of the simulated tables the host extensions carry
# (host/extensions/qzescbp/critical_value_table.inc,
# host/extensions/qzdist/*_table.inc). They run at development time only;
# each table's first lines name the command that made it. Not built by
# default: cmake --build build --target scbp_critical_values (and so on).
if(KESTREL_TOOLS)
  foreach(_tool scbp_critical_values:tools/scbp_critical_values/main.cpp
                rank_von_neumann_table:tools/qzdist_tables/rank_von_neumann_table.cpp
                bds_table:tools/qzdist_tables/bds_table.cpp)
    string(REPLACE ":" ";" _pair ${_tool})
    list(GET _pair 0 _name)
    list(GET _pair 1 _source)
    add_executable(${_name} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/${_source})
    target_link_libraries(${_name} PRIVATE Threads::Threads)
    set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  endforeach()
endif()
