#pragma once
// A likelihood fit run as the procedure runs it: the fit's findings go to
// the request's message sink when the fit returns, after the messages the
// optimiser wrote there during its run. Tests that keep what a fit told
// the log read both from one sink.
#include "module/host/findings.h"
#include "variance/garch_estimation.h"
#include "variance/hetero_estimation.h"

namespace kestrel::variance_test {

inline void ReplayFindings(const kestrel::Findings& findings, const kestrel::MessageSink& sink) {
  if (!sink) return;
  for (const kestrel::Finding& finding : findings.Items()) sink(finding.AsReported());
}

inline kestrel::variance::GarchEstimationResult EstimateGarchReporting(
    const kestrel::variance::GarchEstimationRequest& request) {
  kestrel::variance::GarchEstimationResult result = kestrel::variance::EstimateGarch(request);
  ReplayFindings(result.findings, request.report);
  return result;
}

inline kestrel::variance::HeteroEstimationResult EstimateHeteroReporting(
    const kestrel::variance::HeteroEstimationRequest& request) {
  kestrel::variance::HeteroEstimationResult result = kestrel::variance::EstimateHetero(request);
  ReplayFindings(result.findings, request.report);
  return result;
}

}  // namespace kestrel::variance_test
