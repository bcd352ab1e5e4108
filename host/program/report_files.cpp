#include "host/program/report_files.h"

#include "host/output/json_writer.h"

namespace nuvhost {

bool WriteJsonFile(const Session& session, const std::string& path, std::string* error) {
  return WriteJson(session, path, error);
}

// The HTML report carries the graphs; until graphs are drawn this host says
// so rather than writing an empty file.
bool WriteHtmlFile(const Session&, const std::string&, std::string* error) {
  if (error != nullptr) *error = "the HTML report with graphs is not available yet in this host";
  return false;
}

}  // namespace nuvhost
