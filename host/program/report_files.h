#pragma once
// The JSON and HTML reports of a run: their items written as the steps
// deliver them, the files assembled after the last step.
#include <optional>
#include <string>

#include "host/core/session.h"

namespace nuvhost {

// Sets the session to write the reports asked for (an empty path: not
// asked) as the items come, keeping none of them in memory. Without it the
// steps keep their items and the reports are made from those.
void StreamReports(Session& session, const std::string& json_path, const std::string& html_path);

// Removes what StreamReports kept for the reports once they are written.
void EndReportStreams(Session& session);

// Why a report cannot go to `path`, as far as the path itself tells
// (nullopt: nothing against it): it is a folder, a device, pipe or socket
// (which the rename into place would replace), or it is a data set file of
// one of the session's libraries (a ".csv" file, in any case, in a
// library's folder), which the report would replace or pose as.
std::optional<std::string> ReportPathProblem(const Session& session, const std::string& path);

// Why a report asked for cannot be written, found before the program runs
// so that a long run is not lost for it: the path's problem, else the
// reason its items cannot be written beside it (the folder is missing or
// cannot be written). Call after StreamReports; nullopt when nothing is
// against it.
enum class ReportKind { Json, Html };
std::optional<std::string> ReportProblemBeforeTheRun(const Session& session, ReportKind kind,
                                                     const std::string& path);

// Write the report, unless the path has a problem by then (a library the
// program defined may have made it a data set file).
bool WriteJsonFile(const Session& session, const std::string& path, std::string* error);
bool WriteHtmlFile(const Session& session, const std::string& path, std::string* error);

}  // namespace nuvhost
