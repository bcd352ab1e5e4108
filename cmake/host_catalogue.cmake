# Embeds the host's message catalogue in the host program.
set(_catalogue_src ${CMAKE_SOURCE_DIR}/host/core/messages.catalogue)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_catalogue_src})
file(READ ${_catalogue_src} CATALOGUE_TEXT)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/host)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/host/catalogue_text.cpp CONTENT
"// Generated from host/core/messages.catalogue; do not edit.
namespace nuvhost {
extern const char* const kCatalogueText;
const char* const kCatalogueText = R\"catalogue(@CATALOGUE_TEXT@)catalogue\";
}  // namespace nuvhost
" @ONLY)
target_sources(nuvhost PRIVATE ${CMAKE_BINARY_DIR}/generated/host/catalogue_text.cpp)
