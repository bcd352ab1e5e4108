# Message identifiers: the generator reads the host's message catalogue and
# writes module/host/catalogue_messages.h under ${CMAKE_BINARY_DIR}/generated,
# one typed identifier per named message, and the signature of every message
# (group, number and argument kinds), against which a message the code names
# by its numbers is checked when it compiles. A catalogue line the generator
# cannot read (a malformed line, a message or a name given twice, a directive
# the host does not format) stops the build. The host reads the catalogue text
# itself (cmake/host_catalogue.cmake).
add_library(kestrel_messagegen_core STATIC ${CMAKE_SOURCE_DIR}/tools/messages/catalogue_reader.cpp)
target_include_directories(kestrel_messagegen_core PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(kestrel_messagegen_core PROPERTIES POSITION_INDEPENDENT_CODE OFF)
if(TARGET test_tools)
  target_link_libraries(test_tools PRIVATE kestrel_messagegen_core)
endif()
add_executable(kestrel_messagegen ${CMAKE_SOURCE_DIR}/tools/messages/main.cpp)
target_link_libraries(kestrel_messagegen PRIVATE kestrel_messagegen_core)
set_target_properties(kestrel_messagegen PROPERTIES POSITION_INDEPENDENT_CODE OFF)

set(_messages_catalogue ${CMAKE_SOURCE_DIR}/host/core/messages.catalogue)
set(_messages_out ${CMAKE_BINARY_DIR}/generated/module/host)
set(_messages_header ${_messages_out}/catalogue_messages.h)
file(MAKE_DIRECTORY ${_messages_out})
add_custom_command(
  OUTPUT ${_messages_header}
  COMMAND kestrel_messagegen ${_messages_catalogue} ${_messages_header}
  DEPENDS kestrel_messagegen ${_messages_catalogue}
  COMMENT "Generating the message identifiers"
  VERBATIM)
add_custom_target(kestrel_message_identifiers DEPENDS ${_messages_header})
target_sources(kestrel_module PRIVATE ${_messages_header})
add_dependencies(kestrel_module kestrel_message_identifiers)
