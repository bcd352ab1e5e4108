#include "host/core/markup_text.h"

#include <string_view>

#include "host/core/shown_text.h"

namespace nuvhost {

std::string EscapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters from data are shown escaped, as in the
        // listing (they are not even allowed in SVG); line ends stay.
        if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7f) {
          out += ShowControls(std::string_view(&ch, 1));
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

}  // namespace nuvhost
