#pragma once
// Text escaped for HTML and SVG markup, which the report writers and the
// graph drawing share.
#include <string>

namespace nuvhost {

// & < > and " as character references.
std::string EscapeMarkup(const std::string& text);

}  // namespace nuvhost
