#pragma once
// What the report writers share: writing a report file whole or saying why
// it could not be written (the markup escaping is in host/core/markup_text.h).
#include <functional>
#include <ostream>
#include <string>

namespace nuvhost {

// Writes the file through `write` into a temporary file beside it, which
// replaces the previous file of that name only when it is complete; false
// (with the reason: the system's, or the one `write` gives when it returns
// false) when it cannot be written. The report goes to the file as it is
// made, not first into memory.
bool WriteReportFile(const std::string& path, const std::function<bool(std::ostream&, std::string*)>& write,
                     std::string* error);

}  // namespace nuvhost
