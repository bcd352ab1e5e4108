#pragma once
// The JSON and HTML reports of a run: their items written as the steps
// deliver them, the files assembled after the last step.
#include <string>

#include "host/core/session.h"

namespace nuvhost {

// Sets the session to write the reports asked for (an empty path: not
// asked) as the items come, keeping none of them in memory. Without it the
// steps keep their items and the reports are made from those.
void StreamReports(Session& session, const std::string& json_path, const std::string& html_path);

// Removes what StreamReports kept for the reports once they are written.
void EndReportStreams(Session& session);

bool WriteJsonFile(const Session& session, const std::string& path, std::string* error);
bool WriteHtmlFile(const Session& session, const std::string& path, std::string* error);

}  // namespace nuvhost
