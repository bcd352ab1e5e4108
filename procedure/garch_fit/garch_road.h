#pragma once
// A model with a GARCH-family conditional variance as a kind of likelihood
// fit (likelihood_kind.h): after the least-squares fit, the preliminary
// Yule-Walker fit of any AR errors gives the start values; the BY group's
// rows are read into memory once; the likelihood (variance/garch_estimation.h)
// has every parameter of the model, and the run's tables go into the
// FinalModel group.
#include <cstdint>
#include <memory>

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

class LikelihoodFitKind;

// The GARCH kind of the likelihood road (likelihood_road.h) for the model
// of `inputs`, which outlive it.
std::unique_ptr<LikelihoodFitKind> GarchFitKindFor(const GarchRoadInputs& inputs,
                                                   ModelEstimation& estimation);

}  // namespace kestrel
