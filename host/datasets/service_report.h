#pragma once
// Log lines of the data-set and utility-file services. A failing service
// writes one ERROR line that says what failed and returns its status.
#include <new>
#include <string>

#include "host/core/step_failure_cause.h"
#include "host/datasets/outcome.h"

namespace nuvhost {

int ReportFailure(int status, const std::string& text);
int ReportFailure(const Outcome& outcome);
void ReportWarning(const std::string& text);
void ReportNote(const std::string& text);

// A handle as the log shows it (hexadecimal address).
std::string HandleText(const void* handle);

// Runs a service body; an exception escaping it (out of memory, a file
// system error) becomes an ERROR line and kInternalFailure rather than
// unwinding through the module.
template <typename Body>
int GuardService(const char* service, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    NoteMemoryShortage();
    return ReportFailure(ds_status::kInternalFailure,
                         std::string("there is not enough memory for ") + service);
  } catch (const std::exception& failure) {
    return ReportFailure(ds_status::kInternalFailure, std::string(service) + " failed: " + failure.what());
  }
}

}  // namespace nuvhost
