#pragma once
// The JSON and HTML reports of a run, written after the last step.
#include <string>

#include "host/core/session.h"

namespace nuvhost {

bool WriteJsonFile(const Session& session, const std::string& path, std::string* error);
bool WriteHtmlFile(const Session& session, const std::string& path, std::string* error);

}  // namespace nuvhost
