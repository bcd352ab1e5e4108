#include "host/output/report_text.h"

#include <sstream>

#include "host/core/replacement_file.h"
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

bool WriteReportFile(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string* error) {
  // The whole report is made first and replaces the previous one only once
  // it is written out completely.
  std::ostringstream text;
  write(text);
  return ReplaceFileWith(path, text.view(), error);
}

}  // namespace nuvhost
