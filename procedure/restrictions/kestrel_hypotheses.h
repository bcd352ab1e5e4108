#pragma once
// KESTREL's RESTRICT and TEST statements around a least-squares fit: the
// restriction rows the fit borders its cross products with, the Restrict
// rows and table of the multipliers, and the Wald and F statistics of the
// TEST hypotheses with their tables.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "estimation/linear_restrictions.h"
#include "estimation/ols_pass.h"
#include "procedure/restrictions/restriction_equations.h"
#include "procedure/restrictions/tested_fit.h"

namespace kestrel {

struct RunState;
struct RestrictionSet;

// The current model's hypotheses matched to its parameters: the regression
// coefficients, and in a model with a GARCH part also its autoregressive,
// variance-model and HETERO parameters (by long or short name).
struct KestrelHypotheses {
  RestrictionSet* set = nullptr;
  bool no_intercept = false;
  std::vector<std::string> parameter_names;  // in parameter order
  // The leading parameters a least-squares fit estimates: the regression
  // coefficients.
  int regression_count = 0;
  // The RESTRICT equations that name regression coefficients only, over
  // those: what the least-squares fits impose. An equation on other
  // parameters is left to the likelihood fit.
  LinearHypothesis restrictions;
  std::vector<std::string> restriction_labels;
  // The place of each of those equations among all RESTRICT equations.
  std::vector<int> restriction_positions;
  // Every RESTRICT equation over every parameter, row . b = rhs or (any
  // inequality) row . b >= rhs, with its relation code.
  LinearHypothesis likelihood_restrictions;
  std::vector<std::int32_t> likelihood_relations;

  bool HasRestrictions() const { return restrictions.count > 0; }
  bool HasLikelihoodRestrictions() const { return likelihood_restrictions.count > 0; }
};

// The names of the parameters in order; `aliases` are second names of the
// same positions. The first `regression_count` are the regression
// coefficients (all of them when the model has no GARCH part).
struct HypothesisParameters {
  std::vector<std::string> names;
  std::vector<ParameterAlias> aliases;
  int regression_count = 0;
};

// Matches the model's restriction set (if any) to the parameters and
// builds the restriction rows. False when the model cannot be fitted: a
// RESTRICT equation names something other than a parameter (the step ends,
// status 1012), or the equations contradict each other; the message is
// written. A TEST hypothesis with such a name does not stop the fit, but
// makes the step's completion code 1012. Inequalities are imposed as
// equalities by least squares (328/661, once a step, for a model without
// GARCH part); an equation that repeats others is kept out of the fit with
// a warning.
bool PrepareKestrelHypotheses(RunState& run, HypothesisParameters parameters, bool no_intercept,
                              KestrelHypotheses& hypotheses);

// The same set matched anew to the parameters of a likelihood fit whose
// vector differs from the one the model was set up with (AR lags dropped
// by BACKSTEP): false, with 720/71, when a RESTRICT equation names a
// parameter that is no longer in it.
bool RematchKestrelHypotheses(const KestrelHypotheses& given, HypothesisParameters parameters,
                              KestrelHypotheses& rematched);

// Rows E .. E + A - 1 of the bordered cross products: the coefficients in
// the parameters' design columns (the intercept column holds 0 under
// NOINT), the right-hand side in the response column.
RestrictionRowWriter KestrelRestrictionRows(const KestrelHypotheses& hypotheses);

// Evaluates every TEST hypothesis on the least-squares fit and writes its
// tables: with the default optimisation engine the FTest tables and the
// Wald rows of TestResults tables, otherwise a WaldTest and/or FTest table
// per hypothesis. LR and LM need a GARCH model fitted by the engine: message
// 328/657, no statistic.
void WriteLeastSquaresTests(RunState& run, const KestrelHypotheses& hypotheses, const OlsFit& ols);

// As WriteLeastSquaresTests, on any fit of the regression parameters: the
// final fit of a model with autoregressive errors evaluates its TEST
// hypotheses on the whitened regression's estimates and covariance.
void WriteHypothesisTests(RunState& run, const KestrelHypotheses& hypotheses, const TestedFit& tested);

}  // namespace kestrel
