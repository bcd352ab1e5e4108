#pragma once
// What the OUTEST rows keep of a GARCH-family fit: the estimates, their
// covariance and status, the status text, the fit statistics and, under
// JACOBOUT, the per-observation score rows at the estimates.
#include "interface/statements.h"
#include "variance/garch_estimation.h"

namespace kestrel {

struct RunState;
struct ModelEstimation;

// Keeps the fit in estimation.likelihood_final (call after the fit
// statistics are published in run.fit). `rows` are the rows the likelihood
// ran over.
void KeepGarchFitForOutest(const RunState& run, const variance::GarchEstimationResult& result,
                           const variance::VarianceModelSettings& settings,
                           const variance::VarianceRows& rows, ModelEstimation& estimation);

// Writes the OUTEST row set of the GARCH-family model just fitted (its
// settings kept in run.fitted_model).
void WriteGarchOutestRows(RunState& run, const nuv::ParsedStatement& model,
                          const ModelEstimation& estimation);

}  // namespace kestrel
