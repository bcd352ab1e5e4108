# Embeds the host's message catalogue in the host program. The text is
# written as an array of bytes, not as one string literal: the catalogue is
# longer than the 65,536 characters a compiler must accept in a literal.
set(_catalogue_src ${CMAKE_SOURCE_DIR}/host/core/messages.catalogue)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_catalogue_src})
file(READ ${_catalogue_src} _catalogue_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," CATALOGUE_BYTES "${_catalogue_hex}")
# Sixteen bytes a line, each written as seven characters.
string(REPEAT "." 112 _catalogue_line)
string(REGEX REPLACE "(${_catalogue_line})" "\\1\n" CATALOGUE_BYTES "${CATALOGUE_BYTES}")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/host)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/host/catalogue_text.cpp CONTENT
"// Generated from host/core/messages.catalogue; do not edit.
namespace nuvhost {
namespace {
// The catalogue's bytes and a terminating zero.
constexpr char kCatalogueBytes[] = {
@CATALOGUE_BYTES@'\\0'};
}  // namespace
extern const char* const kCatalogueText;
const char* const kCatalogueText = kCatalogueBytes;
}  // namespace nuvhost
" @ONLY)
target_sources(nuvhost PRIVATE ${CMAKE_BINARY_DIR}/generated/host/catalogue_text.cpp)
