#include "host/program/report_files.h"

namespace nuvhost {

// Both reports are rendered by the output-delivery service; until it offers
// them this host says so rather than writing an empty file.
bool WriteJsonFile(const Session&, const std::string&, std::string* error) {
  if (error != nullptr) *error = "the JSON report is not available yet in this host";
  return false;
}

bool WriteHtmlFile(const Session&, const std::string&, std::string* error) {
  if (error != nullptr) *error = "the HTML report with graphs is not available yet in this host";
  return false;
}

}  // namespace nuvhost
