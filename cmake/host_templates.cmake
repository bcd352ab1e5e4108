# Embeds the host's output templates in the host program, so that the host
# needs no data file at run time and the text cannot drift from the file.
set(_templates_src ${CMAKE_SOURCE_DIR}/host/output/templates.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_templates_src})
file(READ ${_templates_src} TEMPLATES_TEXT)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/host)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/host/templates_text.cpp CONTENT
"// Generated from host/output/templates.txt; do not edit.
#include \"host/output/template_catalogue.h\"

namespace nuvhost::ozr {

std::string_view EmbeddedTemplateText() {
  static constexpr std::string_view kText = R\"templates(@TEMPLATES_TEXT@)templates\";
  return kText;
}

}  // namespace nuvhost::ozr
" @ONLY)
target_sources(nuvhost PRIVATE ${CMAKE_BINARY_DIR}/generated/host/templates_text.cpp)
