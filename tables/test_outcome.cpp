/*
 * Builds the sentence that a named test is not available yet and writes it as an output note
 * through the given manager.
 */
#include "tables/test_outcome.h"

#include <string>

#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {

void WriteTestNotAvailableNote(nuv::OutputManager* manager, std::string_view test_name) {
  const std::string text = "The " + std::string(test_name) + " is not available yet in this release.";
  WriteOutputNote(manager, HostOutputText(text.c_str(), static_cast<std::int64_t>(text.size())));
}

}  // namespace kestrel
