#include "host/program/report_files.h"

#include "host/output/html_report.h"
#include "host/output/json_writer.h"
#include "host/output/report_streams.h"

namespace nuvhost {

void StreamReports(Session& session, const std::string& json_path, const std::string& html_path) {
  if (json_path.empty() && html_path.empty()) {
    session.SetReportStreams(nullptr);
    session.SetKeepOutputRecords(false);
    return;
  }
  session.SetReportStreams(std::make_shared<ReportStreams>(json_path, html_path));
}

void EndReportStreams(Session& session) {
  if (session.report_streams()) session.report_streams()->DiscardSpills();
}

bool WriteJsonFile(const Session& session, const std::string& path, std::string* error) {
  return WriteJson(session, path, error);
}

bool WriteHtmlFile(const Session& session, const std::string& path, std::string* error) {
  return WriteHtml(session, path, error);
}

}  // namespace nuvhost
