#include "host/program/report_files.h"

#include "host/output/html_report.h"
#include "host/output/json_writer.h"

namespace nuvhost {

bool WriteJsonFile(const Session& session, const std::string& path, std::string* error) {
  return WriteJson(session, path, error);
}

bool WriteHtmlFile(const Session& session, const std::string& path, std::string* error) {
  return WriteHtml(session, path, error);
}

}  // namespace nuvhost
