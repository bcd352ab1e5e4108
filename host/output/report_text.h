#pragma once
// What the report writers share: writing a report file whole or saying why
// it could not be written (the markup escaping is in host/core/markup_text.h).
#include <functional>
#include <ostream>
#include <string>

namespace nuvhost {

// Writes the file through `write`, replacing the previous file of that name
// only when the new one is complete; false (with the system's reason) when
// it cannot be written.
bool WriteReportFile(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string* error);

}  // namespace nuvhost
