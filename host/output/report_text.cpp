#include "host/output/report_text.h"

#include <sstream>

#include "host/core/replacement_file.h"
#include "host/core/shown_text.h"

namespace nuvhost {

bool WriteReportFile(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string* error) {
  // The whole report is made first and replaces the previous one only once
  // it is written out completely.
  std::ostringstream text;
  write(text);
  return ReplaceFileWith(path, text.view(), error);
}

}  // namespace nuvhost
