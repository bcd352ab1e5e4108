#pragma once
// What the OUTEST rows and the OUTPUT pass keep of a likelihood fit (a
// GARCH-family or a HETERO model): the estimates, their covariance and
// status, the status text, the fit statistics and, under JACOBOUT, the
// per-observation score rows at the estimates.
#include "interface/statements.h"
#include "tables/fit_statistics.h"
#include "variance/garch_estimation.h"
#include "variance/hetero_estimation.h"

namespace kestrel {

struct RunState;
struct StepRunState;
struct ModelRunState;
struct ModelEstimation;

// Keeps the fit in estimation.likelihood_final (call after the fit
// statistics are published in run.fit). `rows` are the rows the likelihood
// ran over.
void KeepGarchFitForOutest(const StepRunState& step_run, const ModelRunState& model_run,
                           const variance::GarchEstimationResult& result,
                           const variance::VarianceModelSettings& settings,
                           const variance::VarianceRows& rows, ModelEstimation& estimation);

// Keeps the fit of a HETERO model without GARCH part (its estimates b,
// sigma, eta) with the fit statistics of the likelihood fit.
void KeepHeteroFitForOutest(const StepRunState& step_run, const ModelRunState& model_run,
                            const FitStatistics& fit, const variance::HeteroEstimationResult& result,
                            const variance::HeteroModelSettings& settings, const variance::VarianceRows& rows,
                            ModelEstimation& estimation);

// Writes the OUTEST row set of the GARCH-family model just fitted (its
// settings kept in the GARCH record of run.fitted_model).
void WriteGarchOutestRows(RunState& run, const nuv::ParsedStatement& model,
                          const ModelEstimation& estimation);

}  // namespace kestrel
