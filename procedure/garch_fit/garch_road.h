#pragma once
// KESTREL's road through a model with a GARCH-family conditional variance
// on the module's own optimiser (OPTIMIZER=NLP): after the least-squares
// fit, the preliminary Yule-Walker fit of any AR errors gives the start
// values; the BY group's rows are read into memory once; the likelihood is
// maximised (variance/garch_estimation.h); the FinalModel group then shows
// the iteration history (ITPRINT), the convergence status, the fit summary
// with the likelihood statistics, the parameter estimates and the TEST
// hypotheses evaluated on the estimates and their covariance.
#include <cstdint>

#include "estimation/model_estimation.h"
#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"

namespace nuv {
struct ParsedStatement;
}

namespace kestrel {

struct RunState;
struct KestrelOlsColumns;
struct KestrelHypotheses;

struct GarchRoadInputs {
  const nuv::ParsedStatement* model = nullptr;
  const OlsModel* ols_model = nullptr;
  ModelRowSource* rows = nullptr;
  OlsWork* work = nullptr;
  const KestrelOlsColumns* columns = nullptr;
  const KestrelHypotheses* hypotheses = nullptr;
};

// The GARCH hook of the model's estimation. Returns the step status: 0
// when the model has estimates (converged, questionable or stopped at a
// limit), else nonzero with the message written.
[[nodiscard]] std::int32_t EstimateAndReportGarch(RunState& run, const GarchRoadInputs& inputs,
                                                  ModelEstimation& estimation);

}  // namespace kestrel
