/*
 * Lends the caller's request a local findings list for one test run, then restores the caller's
 * list.
 */
#include "procedure/fit_report/series_test_run.h"

#include "module/host/findings.h"
#include "procedure/messages/reported_messages.h"

namespace kestrel {

series_test_status::Status RunSeriesTestIssuingFindings(SeriesTestRequest& request) {
  Findings findings;
  Findings* const caller_list = request.findings;
  request.findings = &findings;
  request.found_at_once = IssuingReceiver();
  const series_test_status::Status status = RunSeriesTest(request);
  // The local list dies on return, so the request must not keep pointing at it.
  request.findings = caller_list;
  request.found_at_once = nullptr;
  IssueFindings(findings);
  return status;
}

}  // namespace kestrel
