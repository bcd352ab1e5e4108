/*
 * Sets up the JSON and HTML reports of a run and guards where they may go. StreamReports comes
 * first, the check before the run relies on the streams it creates, the Write functions follow the
 * last step, and EndReportStreams comes after them. The path check is made both before the run and
 * at writing, since LIBNAME statements can add libraries in between.
 */
#include "host/program/report_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "host/datasets/member_names.h"
#include "host/output/html_report.h"
#include "host/output/json_writer.h"
#include "host/output/report_streams.h"

namespace nuvhost {

namespace {

namespace fs = std::filesystem;

// The path with "." and "..", and the symbolic links of its existing part,
// resolved; the path as given when that fails.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist, as with a report not yet
  // written. Making it absolute first lets a relative path match a library folder given in full.
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : resolved;
}

// Members are found whatever the case of their file's name.
bool IsDataSetFileName(const fs::path& file) {
  std::string extension = file.extension().string();
  // The extension is lowered before the comparison, so SALES.CSV counts too. The unsigned char
  // parameter matters because tolower is undefined for negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == kDataSetFileExtension && !file.stem().empty();
}

}  // namespace

void StreamReports(Session& session, const std::string& json_path, const std::string& html_path) {
  if (json_path.empty() && html_path.empty()) {
    // Streams left from an earlier call are dropped, and with no report to make, the session is
    // told not to keep output records either.
    session.SetReportStreams(nullptr);
    session.SetKeepOutputRecords(false);
    return;
  }
  session.SetReportStreams(std::make_shared<ReportStreams>(json_path, html_path));
}

void EndReportStreams(Session& session) {
  if (session.report_streams()) session.report_streams()->DiscardSpills();
}

std::optional<std::string> ReportPathProblem(const Session& session, const std::string& path) {
  std::error_code ec;
  // status follows symbolic links, so a link is judged by its target. A path that does not exist
  // passes both tests below.
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) return "it is a folder";
  // The report is renamed into place once complete; a rename onto a device
  // (/dev/null) or a pipe would put a regular file where it was.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return "it is not a regular file (a device, pipe or socket), which the report would replace";
  }
  const fs::path report = Resolved(path);
  if (!IsDataSetFileName(report.filename())) return std::nullopt;
  for (const auto& [library, directory] : session.libraries()) {
    // Only files directly in the library's folder count: with a library at /data, /data/a.csv is
    // refused and /data/sub/a.csv is not.
    if (Resolved(directory) != report.parent_path()) continue;
    return "it is a data set file of library " + library + " (the .csv files in " + directory +
           " are its data sets): the report would replace or pose as data set " + library + "." +
           report.stem().string();
  }
  return std::nullopt;
}

std::optional<std::string> ReportProblemBeforeTheRun(const Session& session, ReportKind kind,
                                                     const std::string& path) {
  if (std::optional<std::string> problem = ReportPathProblem(session, path)) return problem;
  const std::shared_ptr<ReportStreams>& streams = session.report_streams();
  if (!streams) return std::nullopt;
  const ReportSpill* spill = kind == ReportKind::Json ? streams->json() : streams->html();
  // A report that was not asked for may have no spill, hence the null test; a failed one already
  // carries the reason.
  if (spill != nullptr && spill->failed()) return spill->error();
  return std::nullopt;
}

bool WriteJsonFile(const Session& session, const std::string& path, std::string* error) {
  // error may be null, in which case only the false return tells of the refusal.
  if (std::optional<std::string> problem = ReportPathProblem(session, path)) {
    if (error != nullptr) *error = *problem;
    return false;
  }
  return WriteJson(session, path, error);
}

bool WriteHtmlFile(const Session& session, const std::string& path, std::string* error) {
  if (std::optional<std::string> problem = ReportPathProblem(session, path)) {
    if (error != nullptr) *error = *problem;
    return false;
  }
  return WriteHtml(session, path, error);
}

}  // namespace nuvhost
