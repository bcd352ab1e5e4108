#pragma once
// The records of the kinds of fit, one owning record each, made once where
// the estimation ends. A record holds its fit's regression coefficients
// (FittedModel::regression views them) and what its kind adds to them:
// what the tables, OUTEST, OUTPUT and the graphs read of that fit, so that
// none of them keeps a copy of its own. The records include nothing of the
// procedure: they stand below the run state, which holds the kept fit by
// value; keeping them (procedure/fit/keep_fit.h) stands above it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "estimation/outest_status.h"
#include "tables/fit_statistics.h"
#include "variance/parameter_layout.h"

namespace kestrel {

// How an iterative estimation ended, as the OUTEST _STATUS_ shows it.
enum class EstimationOutcome : std::uint8_t {
  kConverged,       // or a method that does not iterate
  kNotStationary,   // the AR part was restarted from 0 on the way
  kIterationLimit,  // stopped at MAXITER= before converging
  kStepRefused,     // stopped before converging: no step lowered the objective
  // No more observations than parameters: the fit has no final estimates
  // (the listing says so), only the preliminary ones it started from.
  kNoFinalEstimates,
};

// The per-observation rows JACOBOUT shows, `width` doubles each (empty
// without JACOBOUT, or when they could not be formed).
struct FitScoreRows {
  std::vector<double> values;
  std::int32_t width = 0;
};

// An ordinary least-squares fit: the regression coefficients are all of it
// (its covariance stays with the least-squares pass's own result).
struct LeastSquaresFitRecord {
  std::vector<double> regression;  // E - 1: intercept position, regressors
};

// A fit by the autoregressive-error road (Yule-Walker, iterated
// Yule-Walker, ULS or ML): the lags and their coefficients, and what the
// final tables, OUTEST and OUTPUT read of the final fit.
struct ArErrorsFitRecord {
  std::vector<int> lags;             // ascending, after any backward elimination
  std::vector<double> coefficients;  // one per lag, module sign convention
  // The swept cross products of the final fit: the regressor block and,
  // under ULS and ML, the AR parameters after it. Times the MSE they are the
  // covariance of the estimates that the final tables show.
  std::vector<double> inverse;
  std::string status;                // '1' for an estimated position of `inverse`
  std::vector<double> raw_diagonal;  // regressor diagonal before the sweep
  bool joint_ar_covariance = false;  // ULS or ML
  // Per used row the whitened regressors (without the intercept under
  // NOINT), under ULS and ML the AR derivative columns, and last the
  // whitened residual.
  FitScoreRows score_rows;
  double log_likelihood = 0;  // missing when not formed
  EstimationOutcome outcome = EstimationOutcome::kConverged;
  std::vector<double> regression;  // E - 1: intercept position, regressors
};

// What a likelihood fit (GARCH-family or HETERO) keeps besides its
// estimates: their packed covariance (missing values where not computed)
// and its status per position, how the estimation ended, and the MSE OUTEST
// shows (its other statistics are the kept fit's, FittedModel::statistics).
// The MSE is the likelihood's own, as published: at the end of the model
// the published MSE becomes the error variance the model carries on, which
// a HETERO fit leaves at the least-squares one
// (LikelihoodKindDescription::replaces_least_squares_mse).
struct LikelihoodEstimates {
  std::vector<double> covariance;
  std::string covariance_status;            // '1' for a position with a covariance
  std::optional<OutestStatus> status_text;  // what the OUTEST _STATUS_ shows, none: no estimation
  double mse = 0;
  // JACOBOUT: per scored row the n scores and 1.0.
  FitScoreRows score_rows;
};

// Where the regression coefficients' intercept position is in a
// likelihood's parameter vector: among the estimates, or held out of the
// fit (NOINT or CENTER), where the vector has no place for it.
enum class InterceptPlace : std::uint8_t { kEstimated, kHeldOut };

// A GARCH-family fit: the likelihood's parameter vector (no intercept place
// under NOINT) and the settings of the variance model it belongs to. The
// vector is kept once, with a 0 before it when the intercept is held out,
// so that the regression coefficients in the layout every kind of fit's
// readers share (intercept position first) are a view of it too. The
// record owns the lag lists and HETERO replacement values its settings
// point at, and points them at its own copies whenever it is copied or
// moved, so that the settings it hands out never outlive their storage.
class GarchFitRecord {
 public:
  GarchFitRecord(std::span<const double> estimates, const variance::VarianceModelSettings& settings,
                 InterceptPlace intercept, LikelihoodEstimates likelihood = {});
  GarchFitRecord(const GarchFitRecord& other);
  GarchFitRecord(GarchFitRecord&& other) noexcept;
  GarchFitRecord& operator=(const GarchFitRecord& other);
  GarchFitRecord& operator=(GarchFitRecord&& other) noexcept;
  ~GarchFitRecord() = default;

  // The likelihood's vector: regression (no intercept place under NOINT),
  // AR, then the variance parameters.
  std::span<const double> parameters() const {
    return std::span<const double>(values_).subspan(intercept_held_);
  }
  const variance::VarianceModelSettings& settings() const { return settings_; }
  const LikelihoodEstimates& likelihood() const { return likelihood_; }
  // The AR coefficients: the block after the regression coefficients.
  std::span<const double> ar_coefficients() const;
  // The regression coefficients as the other passes read them: the
  // intercept's place first, held at 0 under NOINT (where the likelihood's
  // vector has no place for it).
  std::span<const double> regression() const;

 private:
  void PointSettingsAtOwnLists();

  // The held-out intercept's 0 (when it is held out), then the likelihood's
  // vector.
  std::vector<double> values_;
  std::size_t intercept_held_ = 0;  // 1: values_ starts with the held-out intercept
  std::vector<std::int32_t> arch_lags_, garch_lags_, ar_lags_;
  std::vector<double> hetero_replacements_;
  variance::VarianceModelSettings settings_;
  LikelihoodEstimates likelihood_;
};

// A HETERO fit without GARCH part: the likelihood's vector (the
// `regression_count` regression estimates, no intercept place under NOINT,
// then the scale and the HETERO coefficients) and what the likelihood keeps
// besides it. As in a GARCH record the vector is kept once, with a 0 before
// it when the intercept is held out, so that the regression coefficients
// in the layout the other passes read (intercept position first) are a
// view of it. The views are formed when asked for, so a copy or a move
// views its own storage.
class HeteroFitRecord {
 public:
  HeteroFitRecord(std::span<const double> estimates, std::int32_t regression_count, InterceptPlace intercept,
                  LikelihoodEstimates likelihood = {});

  // The likelihood's vector: regression (no intercept place under NOINT),
  // the scale, then the HETERO coefficients.
  std::span<const double> parameters() const {
    return std::span<const double>(values_).subspan(intercept_held_);
  }
  const LikelihoodEstimates& likelihood() const { return likelihood_; }
  // The scale and the HETERO coefficients.
  std::span<const double> hetero_parameters() const;
  // The regression coefficients as the other passes read them: the
  // intercept's place first, held at 0 under NOINT.
  std::span<const double> regression() const;

 private:
  // The first of the likelihood's values after its regression estimates.
  std::size_t RegressionEnd() const;

  // The held-out intercept's 0 (when it is held out), then the likelihood's
  // vector.
  std::vector<double> values_;
  std::size_t intercept_held_ = 0;  // 1: values_ starts with the held-out intercept
  std::int32_t regression_count_ = 0;
  LikelihoodEstimates likelihood_;
};

using FitRecord = std::variant<LeastSquaresFitRecord, ArErrorsFitRecord, GarchFitRecord, HeteroFitRecord>;

// The fit of the current model in the current BY group, made where the
// estimation ends so that later passes over the group (the residual
// series, OUTPUT, the graphs, OUTEST) read the fitted model from one place.
// Every fit is kept once, with KeepFitRecord: a road that ends in a fit of
// its own (autoregressive errors, GARCH, HETERO) where it ends, the
// least-squares fit at the end of the model (KeepFittedModel, which also
// says whether the fit stands; both in procedure/fit/keep_fit.cpp). The
// readers take views.
struct FittedModel {
  bool present = false;              // the model was fitted in this group
  std::int32_t model_position = -1;  // the MODEL statement and BY group it belongs to
  std::int32_t by_group = -1;
  bool no_intercept = false;  // NOINT or CENTER: the intercept position is not fitted
  bool center = false;
  double response_mean = 0;
  // The fit's statistics (SSE, error degrees of freedom, MSE, the R-squares,
  // criteria and Durbin-Watson values), published once by each kind of fit
  // where its fit summary is written (procedure/fit/keep_fit.h); the tables, OUTEST, OUTPUT and the graphs
  // read them here. At the end of the model the MSE becomes the error variance the model carries on
  // (KeepFittedModel), which for a HETERO fit stays the least-squares one.
  FitStatistics statistics;
  std::int32_t leading_rows = 0;  // unusable rows before the first usable one
  std::string response_name;      // the dependent variable, for the graphs
  std::int32_t span = 0;          // rows from the first usable one to the last the fit read
  std::int32_t observations = 0;  // rows the fit used
  FitRecord fit;                  // the kind of fit's record, with its regression coefficients

  // The E - 1 regression coefficients (intercept position, regressors), a
  // view of the record of the fit's kind, valid while the record stands.
  std::span<const double> regression() const;
};

// The fit's record of kind `Record`, or null for a fit of another kind.
template <typename Record>
const Record* FitRecordOf(const FittedModel& fitted) {
  return std::get_if<Record>(&fitted.fit);
}

// What a likelihood fit (GARCH-family or HETERO) keeps besides its
// estimates; an empty record for other fits.
const LikelihoodEstimates& FittedLikelihood(const FittedModel& fitted);

// The fit's autoregressive-error lags (ascending) and their coefficients
// (module sign convention); empty for a fit without AR errors.
std::span<const int> FittedArLags(const FittedModel& fitted);
std::span<const double> FittedArCoefficients(const FittedModel& fitted);

// The HETERO values a GARCH fit's variance reads (0 without a GARCH record).
std::int32_t GarchHeteroCount(const FittedModel& fitted);

}  // namespace kestrel
