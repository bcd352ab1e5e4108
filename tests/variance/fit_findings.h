#pragma once
// A likelihood fit run as the procedure runs it: the fit's findings go to
// the request's findings receiver when the fit returns, after the findings
// the optimiser's preparation handed over there. Tests that keep what a fit
// told the log read both from one sink (SinkReceiver).
#include <utility>

#include "module/host/findings.h"
#include "variance/garch_estimation.h"
#include "variance/hetero_estimation.h"

namespace kestrel::variance_test {

// A receiver that tells the sink of each finding handed over, in order.
inline kestrel::FindingsReceiver SinkReceiver(kestrel::MessageSink sink) {
  return [sink = std::move(sink)](const kestrel::Findings& found) {
    for (const kestrel::Finding& finding : found.Items()) sink(finding.AsReported());
  };
}

inline kestrel::variance::GarchEstimationResult EstimateGarchReporting(
    const kestrel::variance::GarchEstimationRequest& request) {
  kestrel::variance::GarchEstimationResult result = kestrel::variance::EstimateGarch(request);
  kestrel::HandOver(request.preparation_findings, result.findings);
  return result;
}

inline kestrel::variance::HeteroEstimationResult EstimateHeteroReporting(
    const kestrel::variance::HeteroEstimationRequest& request) {
  kestrel::variance::HeteroEstimationResult result = kestrel::variance::EstimateHetero(request);
  kestrel::HandOver(request.preparation_findings, result.findings);
  return result;
}

}  // namespace kestrel::variance_test
