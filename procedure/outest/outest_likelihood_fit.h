#pragma once
// The likelihood part of a GARCH-family or HETERO fit's record, made where
// the fit ends: the covariance of the estimates and its status, the status
// text, the fit statistics and, under JACOBOUT, the per-observation score
// rows at the estimates (the rows are only there while the fit runs).
#include "interface/statements.h"
#include "procedure/fit/record/fit_record.h"
#include "tables/fit_statistics.h"
#include "variance/garch_estimation.h"
#include "variance/hetero_estimation.h"

namespace kestrel {

struct RunState;
struct ModelFlags;

// The likelihood part of the record of a GARCH-family or HETERO fit: the
// covariance and status of the estimates, the status text and
// log-likelihood of `result`, the SSE, MSE and error degrees of freedom of
// the fit statistics the tables show (`fit`) and, `with_score_rows`, the
// score rows at the estimates over `rows` (the rows the likelihood ran
// with, under `settings`).
LikelihoodEstimates GarchLikelihoodPart(const variance::GarchEstimationResult& result,
                                        const FitStatistics& fit,
                                        const variance::VarianceModelSettings& settings,
                                        const variance::VarianceRows& rows, bool with_score_rows);
LikelihoodEstimates HeteroLikelihoodPart(const variance::HeteroEstimationResult& result,
                                         const FitStatistics& fit,
                                         const variance::HeteroModelSettings& settings,
                                         const variance::VarianceRows& rows, bool with_score_rows);

// JACOBOUT with an OUTEST data set (`outest`): the fit keeps its score rows.
bool ScoreRowsWanted(const ModelFlags& flags, nuv::Handle outest);

// Writes the OUTEST row set of the GARCH-family model just fitted, from
// the GARCH record of run.fitted_model (nothing without one).
void WriteGarchOutestRows(RunState& run, const nuv::ParsedStatement& model);

}  // namespace kestrel
