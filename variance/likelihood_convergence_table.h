#pragma once
// Reports a maximum-likelihood run's end from its ConvergenceReport: the
// ConvergenceStatus table (the reason text from the catalogue, the
// iteration limit's naming MAXITER=, and the status code) and the log
// message that goes with the reason (a finding the procedure issues).
#include <cstdint>
#include <string>

#include "interface/output_delivery.h"
#include "module/host/findings.h"
#include "variance/likelihood_convergence.h"

namespace kestrel::variance {

// Nothing is written when the report has no reason. Returns the status of
// the publishing call (0 when nothing was written).
[[nodiscard]] std::int32_t WriteLikelihoodConvergenceStatus(nuv::OutputManager* manager,
                                                            const ConvergenceReport& report,
                                                            std::int32_t max_iterations, bool new_table);

// The reason's text as the ConvergenceStatus row would show it (empty when
// the report has no reason), for a message that quotes it.
std::string RunEndReasonText(const ConvergenceReport& report, std::int32_t max_iterations);

// Adds the reason's log message to `findings` with printing off, and with
// printing on when the report says so.
void AddRunEndFinding(Findings& findings, const ConvergenceReport& report, std::int32_t max_iterations,
                      bool printing);

}  // namespace kestrel::variance
