#include "host/output/report_text.h"

#include <fstream>

namespace nuvhost {

bool WriteReportFile(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string* error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    if (error != nullptr) *error = "cannot open " + path + " for writing";
    return false;
  }
  write(file);
  file.close();
  if (!file) {
    if (error != nullptr) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace nuvhost
